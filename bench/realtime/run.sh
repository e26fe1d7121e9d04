#!/usr/bin/env bash
# Realtime broadcast benchmark: orbia-server as shipped (and the standalone
# orbia-realtime beside it) against the reference socket.io 4.7.2 server
# running the same relay, side by side.
#   bench/realtime/run.sh [--sizes 1000,5000,20000] [--rounds 15] [--passes 2] [--workers 2]
#                         [--client cpp|raw|socketio] [--only PREFIX,...] [--baseline BUILD_DIR]
# Uses ORBIA_BUILD_DIR (default build/) for orbia-server and orbia-realtime; builds them when missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export ORBIA_BUILD_DIR="${ORBIA_BUILD_DIR:-$root/build}"
if [ ! -x "$ORBIA_BUILD_DIR/server/orbia-realtime" ] || [ ! -x "$ORBIA_BUILD_DIR/server/orbia-server" ]; then
  cmake -S "$root" -B "$ORBIA_BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$ORBIA_BUILD_DIR" --target orbia-realtime orbia-server
fi
cmake -S "$here" -B "$ORBIA_BUILD_DIR/bench-realtime" -G Ninja >/dev/null
cmake --build "$ORBIA_BUILD_DIR/bench-realtime" >/dev/null
# Thousands of sockets on both ends of loopback: 20,000 clients need more
# descriptors than a usual hard limit, which root may raise.
ulimit -Hn 65536 2>/dev/null || true
ulimit -n "$(ulimit -Hn)"
exec node "$here/broadcast.mjs" "$@"
