#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, then the page's
# npm packages from the lock file. Safe to run again: it only installs what is
# missing and only reruns `npm ci` when the lock file changed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The Debian package list: the one place where system dependencies are named.
# Versions are those of Debian 12 (bookworm); the release itself is the pin.
DEBIAN_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  # host: GTK 3, WebKitGTK 4.1, X11, Brotli, update verification
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libbrotli-dev libsodium-dev
  libcurl4-openssl-dev libzip-dev
  # host: docking strip on X11 (EWMH struts, RandR monitors) from any thread
  libxcb1-dev libxcb-randr0-dev
  # server: HTTP, JSON, SQLite, images, realtime
  librestinio-dev nlohmann-json3-dev rapidjson-dev libsqlite3-dev sqlite3 libvips-dev
  libboost1.81-dev libssl-dev libxxhash-dev
  # server: the PostgreSQL store's client library
  libpq-dev
  # style and static checks (scripts/format.sh, scripts/tidy.sh call these versions)
  clang-format-14 clang-tidy-14
  # fuzz targets (tests/fuzz): clang with libFuzzer and the sanitizers' runtimes
  clang-14 libclang-rt-14-dev
  # tests: C++ unit tests, a real X server and window manager, a real browser
  libgtest-dev libgmock-dev xvfb xauth openbox xdotool x11-utils wmctrl
  imagemagick webkit2gtk-driver chromium fonts-dejavu-core dbus-x11
  minisign zip unzip openssl
  # tests: private PostgreSQL servers (tests/lib/postgres.sh) and its client
  postgresql-15 postgresql-client-15
  # tests and deployment: the proxy in front of several server nodes (deploy/haproxy.cfg)
  haproxy
  # tests: text of the PDFs the page prints
  poppler-utils
  # package checks
  lintian
  # host tests: a compositor (transparency shows), private loopback namespaces
  xcompmgr iproute2
  # benchmarks
  nginx-light wrk
)

# The Windows program is cross-built and tested under Wine where a NuGet client
# (dotnet) can restore the WebView2 SDK; without one that part is skipped, and
# so is its toolchain.
if command -v dotnet >/dev/null; then
  DEBIAN_PACKAGES+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev nsis wine wine64
    # Authenticode signing (optional in the build, checked by the tests)
    osslsigncode
    # libraries built from Debian's source packages (cmake/windows-deps.cmake)
    dpkg-dev autoconf automake libtool libz-mingw-w64-dev)
fi

if [ -r /etc/debian_version ]; then
  case "$(cut -d. -f1 /etc/debian_version)" in
    12) ;;
    *) echo "install-deps: tested on Debian 12; this is $(cat /etc/debian_version), continuing" >&2 ;;
  esac
fi

missing=()
# Node.js may come from elsewhere (NodeSource ships npm inside its nodejs);
# only fall back to Debian's when there is none at all.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock changed since the last successful install.
cd "$here/web"
stamp="node_modules/.orbia-lock-stamp"
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "install-deps: npm ci in web/"
  npm ci --no-audit --no-fund
  echo "$want" > "$stamp"
fi
