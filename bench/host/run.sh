#!/usr/bin/env bash
# Builds the benchmark programs into an existing build folder (default
# build/, or ORBIA_BUILD_DIR) and prints the host's start-up and memory
# against a minimal WebKitGTK program: bench/host/run.sh [--runs N]
# [--other-host FILE] (another build's bench/host/orbia-host-bench, measured
# in the same rotation for a before and after)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${ORBIA_BUILD_DIR:-$here/build}"
cmake --build "$build" --target orbia-host-bench orbia-minimal-webkit
ORBIA_BUILD_DIR="$build" ORBIA_SOURCE_DIR="$here" \
  exec "$here/tests/host/private-net.sh" node "$here/bench/host/startup_bench.mjs" "$@"
