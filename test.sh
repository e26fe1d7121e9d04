#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (C++ and
# page, host under Xvfb, servers on loopback), the server's suites again on a
# sanitizer build (AddressSanitizer + UBSan), the fuzz targets briefly, then,
# where a NuGet client is available, cross-builds the Windows program and
# installer and tests them under Wine. Suites run side by side; the Windows
# part runs alongside the Linux suites. Ends with CTest's summary line.
#
# ORBIA_TEST_JOBS sets CTest's parallel slots (default: twice the cores, most
# suites wait on browsers and timers more than they compute; heavy suites take
# two slots each). Arguments are passed to every ctest run (e.g. -R NAME).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh
# ccache (when present) shares objects between clones: paths are hashed
# relative to the checkout.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cores="$(nproc)"
jobs="${ORBIA_TEST_JOBS:-$((cores * 2))}"
failed=0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

# The Windows part in the background, below the Linux suites' priority: its
# build takes what CPU they leave, and its Wine suites get their own loopback
# (the activation port is machine-wide) when the system allows one.
win_log=""
win_pid=""
if command -v dotnet >/dev/null; then
  win_log="$(mktemp /tmp/orbia-win-log.XXXXXX)"
  (
    set -e
    cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
    nice -n 10 cmake --build build-win
    # One fresh Wine prefix and one virtual display for the whole run.
    WINEPREFIX="$(mktemp -d /tmp/orbia-wine.XXXXXX)"
    export WINEPREFIX
    trap 'WINEDEBUG=-all wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
    tests/host/private-net.sh xvfb-run -a -s "-screen 0 1280x800x24" \
      ctest --test-dir build-win --output-on-failure --timeout 900 -j "$cores" "$@"
  ) >"$win_log" 2>&1 &
  win_pid=$!
fi

# The server, its realtime part and their suites with AddressSanitizer and
# UBSan: any finding fails the run. UBSan's end the process at once (its
# suites see it go); AddressSanitizer's, leaks at exit included, go to files,
# so one from a process a suite stops on purpose is seen too. The suite that
# measures the server's memory (on either store) is left out: ASan's quarantine and shadow
# memory are not the shipped allocator's.
echo "test.sh: server suites on a sanitizer build (AddressSanitizer + UBSan)"
san_flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBIA_BUILD_HOST=OFF \
  -DCMAKE_CXX_FLAGS="$san_flags" -DCMAKE_C_FLAGS="$san_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan
san_reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$san_reports" && mkdir -p "$san_reports"
ASAN_OPTIONS="log_path=$san_reports/asan:detect_leaks=1" \
UBSAN_OPTIONS="print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure --timeout 900 -j "$jobs" \
  -L 'server|realtime' -E '^(pg\.)?server-api-upload-memory$' "$@" || failed=1
if compgen -G "$san_reports/*" >/dev/null; then
  echo "test.sh: sanitizer reports:"
  cat "$san_reports"/*
  failed=1
fi

# Fuzz targets (clang's libFuzzer, AddressSanitizer + UBSan), each for a
# short bounded time from its checked-in corpus.
echo "test.sh: fuzz targets"
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz
ctest --test-dir build-fuzz --output-on-failure -j "$cores" "$@" || failed=1

echo "test.sh: every suite (C++, page, host, server)"
ctest --test-dir build --output-on-failure --timeout 900 -j "$jobs" "$@" || failed=1

if [ -n "$win_pid" ]; then
  echo "test.sh: Windows program: cross build (MinGW-w64, WebView2 SDK from NuGet), tests under Wine"
  wait "$win_pid" || failed=1
  cat "$win_log"
  rm -f "$win_log"
else
  echo "test.sh: SKIPPED the Windows program: no NuGet client (dotnet) here to restore the WebView2 SDK"
fi
exit "$failed"
