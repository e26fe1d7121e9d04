#!/usr/bin/env bash
# Throughput and p99 latency of promociones.php (500 promotions) against the
# same JSON as a static nginx file. Needs a build with the server
# (ORBIA_BUILD_DIR, default ./build) and Debian's wrk and nginx-light.
# Extra arguments go to the bench: --rounds N --duration S --connections C --threads T
# `run.sh targets ...` instead measures the list for workstations that name
# themselves (random device_id over 1,000 workstations in 10 sites, 20 of 500
# promotions targeted) beside the list for no one in particular, and the
# first requests after a change of sites (wrk only).
# `run.sh rebuild ...` measures the list's rebuild after an edit, with nobody
# reading and with 8 wrk threads reading, and the cold start, at 500 and
# 10,000 promotions (5,000 devices) and with an empty store; --baseline PATH
# runs another build's orbia-server (e.g. main's) beside this one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
export ORBIA_BUILD_DIR="${ORBIA_BUILD_DIR:-$PWD/build}"
export ORBIA_SOURCE_DIR="$PWD"
if [ ! -x "$ORBIA_BUILD_DIR/server/orbia-server" ]; then
  echo "bench/server: build orbia-server first (cmake --build build)" >&2
  exit 2
fi
if [ "${1:-}" = targets ]; then
  shift
  exec node bench/server/targeted_list_bench.mjs "$@"
fi
if [ "${1:-}" = rebuild ]; then
  shift
  exec node bench/server/rebuild_bench.mjs "$@"
fi
exec node bench/server/promotions_bench.mjs "$@"
