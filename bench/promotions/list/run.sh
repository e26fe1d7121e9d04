#!/usr/bin/env bash
# The management list with 500 promotions in Chromium and WebKitGTK, against
# a plain baseline list: bench/promotions/list/run.sh [--count 500] [--engines chromium,webkit]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${ORBIA_BUILD_DIR:-$here/build}"
cmake --build "$build" --target orbia-server orbia-minimal-webkit
ORBIA_BUILD_DIR="$build" ORBIA_SOURCE_DIR="$here" exec node "$here/bench/promotions/list/list_bench.mjs" "$@"
