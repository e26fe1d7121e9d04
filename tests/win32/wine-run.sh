#!/usr/bin/env bash
# Runs a Windows program under Wine, headless: the CMake emulator of the cross
# build (test programs and their test discovery) and the Wine test suites.
# The prefix is $WINEPREFIX when set (the test command makes a fresh one per
# run), otherwise one kept beside this build; it is created on first use.
# Without a display the program runs on a private virtual one.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="${ORBIA_WINE_BUILD_PREFIX:-$PWD/wineprefix}"
fi
export WINEPREFIX WINEDEBUG=-all
# No Mono or Gecko prompts: nothing here is .NET or uses Wine's own browser.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # One creator at a time; the others wait for it.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i >/dev/null 2>&1
  wineserver -w
  exec 9>&-
fi
exec wine "$@"
