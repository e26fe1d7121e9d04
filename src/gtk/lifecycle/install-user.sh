#!/bin/sh
# Installs ORBIA Rivevurerer for the current user (no root), in the layout the
# program's silent uninstall and self-update expect:
#   ~/.local/lib/orbia-rivevurerer/orbia-rivevurerer   the program
#   ~/.local/lib/orbia-rivevurerer/uninstall           its uninstaller ("/S": silent)
#   ~/.local/bin/orbia-rivevurerer                     link for the PATH
#   $XDG_DATA_HOME/applications/com.talvex.orbia.desktop  menu entry
# The program writes its own start-at-log-on entry at every start.
# Usage: install-user.sh PATH/TO/orbia-rivevurerer
set -eu

program=${1:?usage: install-user.sh PATH/TO/orbia-rivevurerer}
[ -x "$program" ] || { echo "install-user: $program is not an executable" >&2; exit 1; }
: "${HOME:?install-user: HOME is not set}"
case ${XDG_DATA_HOME:-} in /*) data=$XDG_DATA_HOME ;; *) data=$HOME/.local/share ;; esac

dir=$HOME/.local/lib/orbia-rivevurerer
mkdir -p "$dir" "$HOME/.local/bin" "$data/applications"

# Replace the program by rename, so a running copy keeps its own file.
cp "$program" "$dir/.orbia-rivevurerer.new"
chmod 0755 "$dir/.orbia-rivevurerer.new"
mv -f "$dir/.orbia-rivevurerer.new" "$dir/orbia-rivevurerer"
ln -sfn "$dir/orbia-rivevurerer" "$HOME/.local/bin/orbia-rivevurerer"

cat > "$data/applications/com.talvex.orbia.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=ORBIA Rivevurerer
Exec="$dir/orbia-rivevurerer"
Terminal=false
Categories=Office;
ENTRY

cat > "$dir/uninstall" <<'UNINSTALL'
#!/bin/sh
# Removes ORBIA Rivevurerer of this user: the program, its uninstaller, the
# PATH link, the menu entry and the start-at-log-on entry. The page's own
# stored data is kept. "/S" removes without asking.
set -u
case ${XDG_DATA_HOME:-} in /*) data=$XDG_DATA_HOME ;; *) data=$HOME/.local/share ;; esac
case ${XDG_CONFIG_HOME:-} in /*) config=$XDG_CONFIG_HOME ;; *) config=$HOME/.config ;; esac
dir=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != /S ]; then
  printf 'Desinstalar ORBIA Rivevurerer de %s? [s/N] ' "$dir"
  read -r answer || answer=
  case $answer in s|S|si|sí|Si|Sí) ;; *) exit 1 ;; esac
fi
link=$HOME/.local/bin/orbia-rivevurerer
[ -L "$link" ] && [ "$(readlink "$link")" = "$dir/orbia-rivevurerer" ] && rm -f "$link"
rm -f "$data/applications/com.talvex.orbia.desktop" "$config/autostart/com.talvex.orbia.desktop"
rm -f "$dir/orbia-rivevurerer" "$dir/uninstall"
rmdir "$dir" 2>/dev/null
exit 0
UNINSTALL
chmod 0755 "$dir/uninstall"
echo "ORBIA Rivevurerer installed in $dir"
