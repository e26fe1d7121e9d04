#!/usr/bin/env bash
# Several nodes against one: broadcast delivery and memory per connection for
# a large fleet, and promociones.php throughput through HAProxy, for the single
# SQLite node, one PostgreSQL node and three PostgreSQL nodes (see
# cluster_bench.mjs). Needs a build with the server (ORBIA_BUILD_DIR, default
# ./build), Debian's haproxy, wrk and postgresql-15; runs in a private network
# namespace, since the shipped proxy configuration names fixed addresses.
#   bench/cluster/run.sh [--clients 19500] [--rounds 10] [--client-procs 4] [--duration 10] ...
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
