#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (C++ and
# page, host under Xvfb, servers on loopback), then, where a NuGet client is
# available, cross-builds the Windows program and installer and tests them
# under Wine. Ends with CTest's summary line.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
# ccache (when present) shares objects between clones: paths are hashed
# relative to the checkout.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure --timeout 900 "$@"

if command -v dotnet >/dev/null; then
  echo "test.sh: Windows program: cross build (MinGW-w64, WebView2 SDK from NuGet), tests under Wine"
  cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
  cmake --build build-win
  # One fresh Wine prefix and one virtual display for the whole run.
  WINEPREFIX="$(mktemp -d /tmp/orbia-wine.XXXXXX)"
  export WINEPREFIX
  trap 'WINEDEBUG=-all wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  xvfb-run -a -s "-screen 0 1280x800x24" \
    ctest --test-dir build-win --output-on-failure --timeout 900 "$@"
else
  echo "test.sh: SKIPPED the Windows program: no NuGet client (dotnet) here to restore the WebView2 SDK"
fi
