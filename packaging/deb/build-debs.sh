#!/usr/bin/env bash
# Builds the two Debian packages from a finished Linux build:
#   orbia-rivevurerer_<version>_amd64.deb  the widget: program, menu entry, icon
#                                          (start at log-on is written by the program)
#   orbia-server_<version>_amd64.deb       the server: program, systemd unit running
#                                          as its own user, data in /var/lib/orbia-server,
#                                          settings in /etc/orbia-server/config.json
# Usage: build-debs.sh BUILD_DIR OUT_DIR VERSION
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
mkdir -p "${2:?output folder}"
out=$(cd "$2" && pwd)
version=${3:?version}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
arch=$(dpkg --print-architecture)
maintainer="Talvex ORBIA <orbia@talvex.com>"
umask 022

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Common parts of every package: stripped program, copyright, changelog.
install_program() {  # root program-path name
  install -D -m 0755 "$2" "$1/usr/bin/$3"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$1/usr/bin/$3"
}
install_docs() {  # root package
  local doc="$1/usr/share/doc/$2"
  install -d "$doc"
  sed "s/@PACKAGE@/$2/" "$here/copyright" > "$doc/copyright"
  chmod 0644 "$doc/copyright"
  printf '%s (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$2" "$version" "$version" "$maintainer" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}")" \
    | gzip -9n > "$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
}
# Dependencies from the libraries the program links (dpkg-shlibdeps).
shlib_depends() {  # root binary
  local dir="$work/shlibs-$RANDOM"
  mkdir -p "$dir/debian"
  touch "$dir/debian/control"
  (cd "$dir" && dpkg-shlibdeps -O "$1/usr/bin/$2" 2>/dev/null) | sed -n 's/^shlibs:Depends=//p'
}
control() {  # root package depends description-short description-long
  install -d "$1/DEBIAN"
  local size
  size=$(du -sk --exclude=DEBIAN "$1" | cut -f1)
  cat > "$1/DEBIAN/control" <<CONTROL
Package: $2
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $3
Section: misc
Priority: optional
Homepage: https://talvex.com/orbia
Description: $4
$(printf '%s\n' "$5" | fold -s -w 72 | sed 's/^/ /; s/ *$//')
CONTROL
}

# ---- the widget
w="$work/orbia-rivevurerer"
install_program "$w" "$build/src/orbia-rivevurerer" orbia-rivevurerer
install -D -m 0644 "$here/com.talvex.orbia.desktop" "$w/usr/share/applications/com.talvex.orbia.desktop"
install -d "$w/usr/share/icons/hicolor/256x256/apps"
convert "$source_dir/web/assets/orbiaapp.png" -resize 256x256 -strip \
  "$w/usr/share/icons/hicolor/256x256/apps/com.talvex.orbia.png"
chmod 0644 "$w/usr/share/icons/hicolor/256x256/apps/com.talvex.orbia.png"
install_docs "$w" orbia-rivevurerer
control "$w" orbia-rivevurerer "$(shlib_depends "$w" orbia-rivevurerer)" \
  "desktop widget showing an organisation's promotions" \
  "An always-on-top widget that keeps a rotating feed of promotions in view, works offline and cannot be closed without an administrator. Staff log in to manage promotions; administrators manage the fleet of workstations. The interface is in Spanish."
dpkg-deb --root-owner-group -Zxz --build "$w" "$out/orbia-rivevurerer_${version}_${arch}.deb" >/dev/null

# ---- the server
s="$work/orbia-server"
install_program "$s" "$build/server/orbia-server" orbia-server
install -D -m 0644 "$here/orbia-server.service" "$s/lib/systemd/system/orbia-server.service"
install -D -m 0644 "$here/config.json" "$s/etc/orbia-server/config.json"
install_docs "$s" orbia-server
control "$s" orbia-server "adduser, $(shlib_depends "$s" orbia-server)" \
  "server of the ORBIA Rivevurerer widget" \
  "The HTTP JSON API, uploads, update manifest, user manual and realtime relay that the ORBIA Rivevurerer widgets of a deployment talk to. Runs as the system user orbia-server with its data in /var/lib/orbia-server."
echo /etc/orbia-server/config.json > "$s/DEBIAN/conffiles"
install -m 0755 "$here/server.postinst" "$s/DEBIAN/postinst"
install -m 0755 "$here/server.prerm" "$s/DEBIAN/prerm"
install -m 0755 "$here/server.postrm" "$s/DEBIAN/postrm"
dpkg-deb --root-owner-group -Zxz --build "$s" "$out/orbia-server_${version}_${arch}.deb" >/dev/null
echo "$out/orbia-rivevurerer_${version}_${arch}.deb"
echo "$out/orbia-server_${version}_${arch}.deb"
