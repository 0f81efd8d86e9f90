#!/usr/bin/env bash
# Starts morvalen-server on loopback with its data in the user's data folder and opens the
# desktop window pointed at it. Without a display the server keeps serving the interface to a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
data_dir=${MORVALEN_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/morvalen-server}
main_addr=${MORVALEN_MAIN_LISTEN:-127.0.0.1:8800}
cn_addr=${MORVALEN_CN_LISTEN:-127.0.0.1:8801}
mkdir -p "$data_dir"

"$build_dir/server/morvalen-server" --data "$data_dir" \
  --listen "main=$main_addr" --listen "cn=$cn_addr" --web-root ui/dist --dev-origins &
server_pid=$!
trap 'kill $server_pid 2>/dev/null; wait $server_pid 2>/dev/null' EXIT INT TERM

for _ in $(seq 50); do
  curl -fs "http://$main_addr/health" >/dev/null 2>&1 && break
  kill -0 $server_pid 2>/dev/null || { echo "run: morvalen-server did not start; see the messages above." >&2; exit 1; }
  sleep 0.1
done
echo "run: morvalen-server is serving the interface at http://$main_addr/ (data in $data_dir)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build_dir/shell/morvalen"
else
  echo "run: no display found, so the desktop window cannot open."
  echo "run: open http://$main_addr/ in a browser; press Ctrl+C to stop the server."
  wait $server_pid
fi
