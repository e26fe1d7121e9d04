#!/usr/bin/env bash
# Several nodes against one, and against the reference, side by side in one
# run (cluster_bench.mjs):
#   - orbia-server as shipped: one node on SQLite (the default deployment),
#     one and three nodes on one PostgreSQL, started as tests/lib/cluster.mjs
#     does (deploy/haproxy.cfg, default ports, one address per node);
#   - the reference: socket.io 4.7.2 on Node with @socket.io/postgres-adapter
#     (npm, pinned in web/package.json), one and three processes on one
#     PostgreSQL, running the fleet relay of bench/realtime/reference-relay.mjs
#     (reference-node.mjs), listening where a node would, so the same proxy
#     configuration and its sticky rule serve it unchanged.
#
# Run (after `cmake --build build`; needs Debian's haproxy, wrk and
# postgresql-15, and `npm ci` in web/; about 20 minutes with the defaults):
#   bench/cluster/run.sh [--sizes 1000,5000,20000] [--rounds 10] [--client-procs 6]
#                        [--variants proxy,direct] [--only sqlite,orbia,reference]
#                        [--throughput-rounds 5] [--duration 10] [--connections 128]
#                        [--threads 4] [--promotions 50]
# It runs in a private network namespace (the proxy configuration names fixed
# addresses) with this shell's hard descriptor limit for every process.
#
# Figures, first table (broadcast), one row per system, node count, fleet
# size and variant:
#   workstations    C++ WebSocket clients (bench/realtime/fleet_client.cpp),
#                   each registered as a workstation as the widget does. A
#                   node holds one descriptor per workstation, so one node
#                   takes at most the limit less 500 (19,500 with 20,000):
#                   the row says how many it really held;
#   variant         proxy: they connect to HAProxy with deploy/haproxy.cfg, as
#                   deployed; HAProxy holds two descriptors per workstation,
#                   so beyond ~9,500 the fleet is spread over several HAProxy
#                   processes (the row says how many), as several proxies
#                   behind one address would be. direct: they connect to the
#                   nodes' realtime port, spread evenly as the proxy's
#                   least-connections balance does (no proxy hop);
#   delivery p50/p99  from sending one alert (enviar_mensaje_global, from a
#                   staff socket on node1) to its arrival at the median/99th-
#                   percentile workstation: the median of the client processes'
#                   medians, and the highest of their 99th percentiles; each
#                   the median over the rounds;
#   last delivery   to the arrival at the last workstation;
#   node memory per connection   growth of the nodes' PSS (all nodes summed)
#                   from idle (after a warm-up fleet, before the first fleet:
#                   memory a fleet frees is kept for the next, so sizes go up)
#                   to holding the fleet, divided by its size; proxy memory
#                   the same for HAProxy (new processes for each fleet);
#   p50 vs ours     the row's p50 over orbia-server's on PostgreSQL with the
#                   same nodes, size and variant (above 1: ours is faster).
# Second table: promociones.php (a seeded list) through HAProxy with wrk, in
# requests per second: the median of the rounds, every round, and the ratio
# to one PostgreSQL node. Both PostgreSQL figures come from one three-node
# cluster behind two HAProxy processes with the shipped configuration, one
# seeing node1 alone (the other two idle), one seeing all three, their rounds
# alternating so that the load of the shared machine, shown per round, falls
# on both alike. The SQLite node runs its rounds on its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export ORBIA_BUILD_DIR="${ORBIA_BUILD_DIR:-$root/build}"
export ORBIA_SOURCE_DIR="$root"
if [ ! -x "$ORBIA_BUILD_DIR/server/orbia-server" ]; then
  echo "bench/cluster: build orbia-server first (cmake --build build)" >&2
  exit 2
fi
cmake -S "$root/bench/realtime" -B "$ORBIA_BUILD_DIR/bench-realtime" -G Ninja >/dev/null
cmake --build "$ORBIA_BUILD_DIR/bench-realtime" >/dev/null
# Thousands of sockets on both ends of loopback.
ulimit -n "$(ulimit -Hn)"
exec "$root/tests/host/private-net.sh" node "$root/bench/cluster/cluster_bench.mjs" "$@"
