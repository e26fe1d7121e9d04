#!/usr/bin/env bash
# The Debian packages of a finished build: built by packaging/deb/build-debs.sh,
# checked by lintian (no errors), unpacked into a throw-away root to check
# their contents, and their maintainer scripts parsed.
# Usage: deb-test.sh BUILD_DIR VERSION
set -uo pipefail
build=${1:?build folder}
version=${2:?version}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # description command...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok - $what"
  else
    failed=$((failed + 1))
    echo "not ok - $what"
    sed 's/^/    /' "$work/out"
  fi
}

mapfile -t debs < <("$here/../../packaging/deb/build-debs.sh" "$build" "$work/debs" "$version")
[ ${#debs[@]} -eq 2 ] || { echo "not ok - the packages were built"; echo "0 passed, 1 failed"; exit 1; }

for deb in "${debs[@]}"; do
  name=$(basename "$deb")
  # lintian exits non-zero on errors; warnings are listed but allowed.
  check "$name: lintian shows no errors" sh -c "lintian --no-tag-display-limit '$deb' | tee /dev/stderr | { ! grep -q '^E:'; }"
  root="$work/root-$name"
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$root/DEBIAN"
  check "$name: version $version" sh -c "dpkg-deb -f '$deb' Version | grep -qx '$version'"
  for script in "$root"/DEBIAN/postinst "$root"/DEBIAN/prerm "$root"/DEBIAN/postrm; do
    [ -e "$script" ] && check "$name: $(basename "$script") parses" sh -n "$script"
  done
done

w="$work/root-orbia-rivevurerer_${version}_$(dpkg --print-architecture).deb"
s="$work/root-orbia-server_${version}_$(dpkg --print-architecture).deb"
check "widget: program, menu entry and icon" test -x "$w/usr/bin/orbia-rivevurerer" \
  -a -f "$w/usr/share/applications/com.talvex.orbia.desktop" \
  -a -f "$w/usr/share/icons/hicolor/256x256/apps/com.talvex.orbia.png"
check "widget: the menu entry starts the installed program" grep -qx 'Exec=orbia-rivevurerer' \
  "$w/usr/share/applications/com.talvex.orbia.desktop"
check "widget: depends on WebKitGTK" sh -c "dpkg-deb -f '${debs[0]}' Depends | grep -q libwebkit2gtk-4.1"
check "server: program, unit and settings" test -x "$s/usr/bin/orbia-server" \
  -a -f "$s/lib/systemd/system/orbia-server.service" -a -f "$s/etc/orbia-server/config.json"
check "server: the unit runs as its own user with data in /var/lib" sh -c \
  "grep -qx 'User=orbia-server' '$s/lib/systemd/system/orbia-server.service' &&
   grep -qx 'Environment=ORBIA_DATA_DIR=/var/lib/orbia-server' '$s/lib/systemd/system/orbia-server.service' &&
   grep -qx 'Environment=ORBIA_CONFIG=/etc/orbia-server/config.json' '$s/lib/systemd/system/orbia-server.service'"
check "server: settings are a conffile" grep -qx /etc/orbia-server/config.json "$s/DEBIAN/conffiles"
check "server: the packaged program reports the packaged version" sh -c \
  "'$s/usr/bin/orbia-server' --version | grep -qx 'orbia-server $version'"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
