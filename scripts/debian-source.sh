#!/usr/bin/env bash
# Fetches Debian source packages (exact versions) and unpacks them:
#   scripts/debian-source.sh DEST_DIR PACKAGE=VERSION...
# Used by the Windows cross build for the libraries Debian ships no MinGW build
# of. apt works from a private state folder under DEST_DIR with only deb-src
# entries, so the machine's own apt configuration stays untouched; apt checks
# every file against the archive's signed index. Each package is unpacked into
# DEST_DIR/PACKAGE (done once; a stamp file records the version).
set -euo pipefail
dest="$1"
shift
mkdir -p "$dest/apt/lists/partial" "$dest/apt/cache/archives/partial" "$dest/download"
cat >"$dest/apt/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(-q -o "Dir::Etc::SourceList=$dest/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$dest/apt/lists" -o "Dir::Cache=$dest/apt/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root)
need=()
for pinned in "$@"; do
  name="${pinned%%=*}"
  [ "$(cat "$dest/$name/.orbia-version" 2>/dev/null)" = "$pinned" ] || need+=("$pinned")
done
[ ${#need[@]} -eq 0 ] && exit 0
apt-get "${apt_opts[@]}" update >/dev/null
cd "$dest/download"
apt-get "${apt_opts[@]}" source --download-only "${need[@]}" >/dev/null
for pinned in "${need[@]}"; do
  name="${pinned%%=*}"
  version="${pinned#*=}"
  rm -rf "${dest:?}/$name"
  # apt has checked the files against the signed index; dpkg-source only
  # warns that the uploaders' keys are not in a keyring here.
  dpkg-source -x "${name}_${version#*:}.dsc" "$dest/$name" >/dev/null 2>&1
  echo "$pinned" >"$dest/$name/.orbia-version"
done
