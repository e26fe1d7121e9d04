#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (C++ and
# page, host under Xvfb, servers on loopback). Ends with CTest's summary line.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
# ccache (when present) shares objects between clones: paths are hashed
# relative to the checkout.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
cd build
ctest --output-on-failure --timeout 900 "$@"
