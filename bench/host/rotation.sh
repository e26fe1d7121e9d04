#!/usr/bin/env bash
# Builds the benchmark programs, the server and the page into an existing
# build folder (default build/, or ORBIA_BUILD_DIR) and prints the feed's
# running cost in the host beside the minimal WebKitGTK program showing the
# same page: bench/host/rotation.sh [options of rotation_bench.mjs]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${ORBIA_BUILD_DIR:-$here/build}"
cmake --build "$build" --target orbia-host-bench orbia-minimal-webkit orbia-server
ORBIA_BUILD_DIR="$build" ORBIA_SOURCE_DIR="$here" \
  exec "$here/tests/host/private-net.sh" node "$here/bench/host/rotation_bench.mjs" "$@"
