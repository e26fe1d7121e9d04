#!/usr/bin/env bash
# Installs what is missing, builds, starts the embedded server on loopback and
# then the widget. Ctrl+C stops both.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

if [ -z "${DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
run.sh: no X display found (DISPLAY is empty).
The widget is a desktop window and needs an X server. On a machine without a
screen, run it inside a virtual one, for example:
    xvfb-run -a -s "-screen 0 1280x800x24" ./run.sh
and take a screenshot with:  DISPLAY=:99 import -window root shot.png
MSG
  exit 2
fi

./scripts/install-deps.sh
# ccache (when present) shares objects between clones: paths are hashed
# relative to the checkout.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

port_open() { (exec 3<>/dev/tcp/127.0.0.1/"${ORBIA_PORT:-47880}") 2>/dev/null; }

if [ -x build/server/orbia-server ] && port_open; then
  echo "run.sh: a server already answers on 127.0.0.1:${ORBIA_PORT:-47880}; the widget uses that one." >&2
elif [ -x build/server/orbia-server ]; then
  export ORBIA_DATA_DIR="${ORBIA_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/orbia-server}"
  # First run only: a demo administrator and exit password (generated and
  # printed once), a laboratory and a few promotions, so the feed has content.
  build/server/orbia-server init-demo
  # One log line per request: kept out of the terminal.
  mkdir -p "$ORBIA_DATA_DIR"
  server_log="$ORBIA_DATA_DIR/server.log"
  echo "run.sh: server on http://127.0.0.1:${ORBIA_PORT:-47880}/orbia/, log in $server_log" >&2
  build/server/orbia-server 2>>"$server_log" &
  server_pid=$!
  # Let the API answer before the widget's first load asks it.
  for _ in $(seq 50); do
    port_open && break
    kill -0 "$server_pid" 2>/dev/null || { echo "run.sh: the server did not start:" >&2; tail -n 5 "$server_log" >&2; exit 1; }
    sleep 0.1
  done
fi

# GDK must use X11 even on a Wayland session: positioning, keep-above and the
# screen-edge strip all rely on it.
GDK_BACKEND=x11 build/src/orbia-rivevurerer
