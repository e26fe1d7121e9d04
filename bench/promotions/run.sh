#!/usr/bin/env bash
# A batch of phone-sized pictures through the editor, in headless Chromium
# against the real orbia-server: the batch's total time beside the same files
# posted straight to the server by node (the baseline: the server's own
# work), the server's peak memory (VmHWM) after batches of 5 and of N files on
# fresh servers (it must not grow with the batch), and the page's memory
# after the batch beside before it. Needs a build with the server
# (ORBIA_BUILD_DIR, default ./build).
# Options: --files N (20) --width W (4032) --height H (3024)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
export ORBIA_BUILD_DIR="${ORBIA_BUILD_DIR:-$PWD/build}"
export ORBIA_SOURCE_DIR="$PWD"
if [ ! -x "$ORBIA_BUILD_DIR/server/orbia-server" ]; then
  echo "bench/promotions: build orbia-server first (cmake --build build)" >&2
  exit 2
fi
exec node bench/promotions/batch_bench.mjs "$@"
