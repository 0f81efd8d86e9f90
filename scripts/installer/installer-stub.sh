#!/bin/sh
# Morvalen @VERSION@ for Linux: installs the desktop program for the current user and starts it.
#
# What goes where (XDG base directories):
#   ${XDG_DATA_HOME:-~/.local/share}/morvalen/morvalen                           the program
#   ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/512x512/apps/@APP_ID@.png      its icon
#   ${XDG_DATA_HOME:-~/.local/share}/applications/@APP_ID@.desktop                menu entry
#   ~/.local/bin/morvalen                                                        link to the program
# Nothing outside the user's home is touched; running it again replaces the installed version.
# The files travel after the line __MORVALEN_PAYLOAD__ below, as a gzip-compressed tar archive.
set -eu

version='@VERSION@'
app_id='@APP_ID@'

say() { printf 'Morvalen installer: %s\n' "$*"; }
fail() { printf 'Morvalen installer: %s\n' "$*" >&2; exit 1; }

[ -n "${HOME:-}" ] || fail "HOME is not set, so there is no home folder to install into."
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
case $data_home in /*) ;; *) data_home=$HOME/.local/share ;; esac
app_dir=$data_home/morvalen
bin_dir=$HOME/.local/bin
icon_dir=$data_home/icons/hicolor/512x512/apps
menu_dir=$data_home/applications

for tool in tar gzip sed mktemp; do
  command -v "$tool" >/dev/null 2>&1 || fail "the command '$tool' is missing; install it and run this file again."
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvalen-install.XXXXXX") || fail "cannot create a temporary folder."
trap 'rm -rf "$work"' EXIT INT TERM

payload_line=$(sed -n '/^__MORVALEN_PAYLOAD__$/{=;q;}' "$0")
[ -n "$payload_line" ] || fail "this installer is damaged (its files are missing); download it again."
tail -n "+$((payload_line + 1))" "$0" | gzip -dc | tar -x -C "$work" -f - ||
  fail "this installer is damaged (its files cannot be unpacked); download it again."
[ -f "$work/morvalen" ] && [ -f "$work/icon.png" ] || fail "this installer is damaged (files are missing); download it again."

mkdir -p "$app_dir" "$bin_dir" "$icon_dir" "$menu_dir" || fail "cannot create the folders under $data_home."
# Copy beside the old program, then rename over it: a running copy keeps its file until it ends.
cp "$work/morvalen" "$app_dir/.morvalen.new" && chmod 755 "$app_dir/.morvalen.new" &&
  mv -f "$app_dir/.morvalen.new" "$app_dir/morvalen" || fail "cannot write the program to $app_dir."
cp "$work/icon.png" "$icon_dir/$app_id.png" || fail "cannot write the icon to $icon_dir."
ln -sfn "$app_dir/morvalen" "$bin_dir/morvalen" || fail "cannot create the link $bin_dir/morvalen."

desktop_tmp=$menu_dir/.$app_id.desktop.new
cat > "$desktop_tmp" <<DESKTOP || fail "cannot write the menu entry to $menu_dir."
[Desktop Entry]
Type=Application
Version=1.0
Name=Morvalen
Comment=Morvalen - 简洁纯粹的聊天工具
Exec="$app_dir/morvalen"
Icon=$app_id
Terminal=false
Categories=Network;InstantMessaging;Chat;
StartupWMClass=morvalen
X-Morvalen-Version=$version
DESKTOP
mv -f "$desktop_tmp" "$menu_dir/$app_id.desktop"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$menu_dir" 2>/dev/null || true
say "version $version is installed in $app_dir."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  say "there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so Morvalen cannot be started now."
  say "start it from your desktop's application menu, or run $app_dir/morvalen inside a graphical session."
  exit 0
fi

# When the program that is being updated started this installer, let it end first, so the new
# version finds everything it wrote on its way out.
# A process that has ended but not yet been collected by its parent counts as ended.
running() {
  kill -0 "$1" 2>/dev/null || return 1
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ "$state" != Z ]
}
if [ -n "${MORVALEN_REPLACES_PID:-}" ]; then
  waited=0
  while running "$MORVALEN_REPLACES_PID" && [ "$waited" -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
fi
unset MORVALEN_REPLACES_PID
cd "$HOME"
if command -v setsid >/dev/null 2>&1; then
  setsid "$app_dir/morvalen" </dev/null >/dev/null 2>&1 &
else
  nohup "$app_dir/morvalen" </dev/null >/dev/null 2>&1 &
fi
say "Morvalen $version is starting."
exit 0
__MORVALEN_PAYLOAD__
