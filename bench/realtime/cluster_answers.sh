#!/usr/bin/env bash
# The time staff wait for an answer with two nodes on one PostgreSQL store,
# this build against a baseline build side by side (see cluster_answers.mjs).
#   bench/realtime/cluster_answers.sh BASELINE_BUILD_DIR [--fleet 10000] [--chosen 2000] [--rounds 20] [--passes 2] [--pause 300]
# Uses ORBIA_BUILD_DIR (default build/) as this build; both need orbia-server built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export ORBIA_BUILD_DIR="${ORBIA_BUILD_DIR:-$root/build}"
baseline="${1:?usage: cluster_answers.sh BASELINE_BUILD_DIR [options]}"
for dir in "$ORBIA_BUILD_DIR" "$baseline"; do
  if [ ! -x "$dir/server/orbia-server" ]; then
    echo "cluster_answers: no orbia-server in $dir/server" >&2
    exit 2
  fi
  cmake -S "$here" -B "$dir/bench-realtime" -G Ninja >/dev/null
  cmake --build "$dir/bench-realtime" >/dev/null
done
ulimit -Hn 65536 2>/dev/null || true
ulimit -n "$(ulimit -Hn)"
exec node "$here/cluster_answers.mjs" "$@"
