#!/usr/bin/env bash
# Memory of the desktop program at its login page: the proportional set size (PSS) of the program
# and all its WebKit child processes, against the smallest WebKitGTK window showing a blank page,
# both in the same run under the same display. PSS counts shared pages once across the processes,
# so the sum is what the program really costs the machine. Runs under Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
shell_bin="$build/shell/morvalen"
blank_bin="$build/shell/bench/morvalen_bench_blank_window"
for bin in "$shell_bin" "$blank_bin"; do
  [ -x "$bin" ] || { echo "shell-memory: $bin is not built (make build, or set MORVALEN_BUILD_DIR)" >&2; exit 1; }
done

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The process and every process below it.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do tree "$child"; done
}

# Sum of PSS in KiB over a process tree.
pss_kib() {
  local total=0 pid kib
  for pid in $(tree "$1"); do
    kib=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

# Waits until the page has settled: three samples in a row within 1 % of each other, at most 30 s.
settled_pss() {
  local pid=$1 previous=0 current steady=0
  for _ in $(seq 60); do
    sleep 0.5
    current=$(pss_kib "$pid")
    if [ "$previous" -gt 0 ] && [ $((current > previous ? current - previous : previous - current)) -le $((previous / 100)) ]; then
      steady=$((steady + 1))
      [ "$steady" -ge 3 ] && { echo "$current"; return; }
    else
      steady=0
    fi
    previous=$current
  done
  echo "$current"
}

measure() {
  local name=$1; shift
  XDG_DATA_HOME="$work/$name/data" XDG_CACHE_HOME="$work/$name/cache" "$@" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  settled_pss "$pid"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

shell_kib=$(measure shell "$shell_bin")
blank_kib=$(measure blank "$blank_bin" --stay)
echo "morvalen at its login page, PSS of the process tree: $((shell_kib / 1024)) MiB ($shell_kib KiB)"
echo "blank WebKitGTK window, PSS of the process tree: $((blank_kib / 1024)) MiB ($blank_kib KiB)"
echo "difference: $(((shell_kib - blank_kib) / 1024)) MiB"
