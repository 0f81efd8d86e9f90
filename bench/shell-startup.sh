#!/usr/bin/env bash
# Cold start of the desktop program to the first paint of its start page and to the first paint
# of its login form, each as a ratio to the smallest WebKitGTK window that shows a blank page;
# both programs measured alternately in the same run.
# Goals: start page ratio at most 1.25, login form ratio under 1.1. Runs under Xvfb when there is
# no display.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
runs=${RUNS:-10}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Milliseconds from exec to each reported paint: one "<name> <ms>" line per paint the program
# reports ("first-paint", and for the desktop program "login-form-paint", the frame that draws the
# form, and "login-form-next-frame", the frame after it: what this benchmark took for the form's
# frame before, kept to compare with older figures).
measure() {
  local start
  start=$(date +%s%N)
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" "$@" |
    awk -v s="$start" '$1 ~ /-epoch-ms$/ { sub(/-epoch-ms$/, "", $1); printf "%s %.1f\n", $1, $2 - s / 1e6 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One warm-up each so both start from the same page cache state.
measure env MORVALEN_TEST_FIRST_PAINT=1 "$build/shell/morvalen" >/dev/null
measure "$build/shell/bench/morvalen_bench_blank_window" >/dev/null
: > "$work/shell.txt"
: > "$work/blank.txt"
for _ in $(seq "$runs"); do
  measure env MORVALEN_TEST_FIRST_PAINT=1 "$build/shell/morvalen" >> "$work/shell.txt"
  measure "$build/shell/bench/morvalen_bench_blank_window" >> "$work/blank.txt"
done
pick() { awk -v k="$1" '$1 == k { print $2 }' "$2" | median; }
start_ms=$(pick first-paint "$work/shell.txt")
form_ms=$(pick login-form-paint "$work/shell.txt")
next_ms=$(pick login-form-next-frame "$work/shell.txt")
blank_ms=$(pick first-paint "$work/blank.txt")
echo "runs: $runs (alternating)"
echo "morvalen start page, median ms to first paint: $start_ms"
echo "morvalen login form, median ms to first paint: $form_ms"
echo "morvalen frame after the login form's, median ms: $next_ms"
echo "blank WebKitGTK window, median ms to first paint: $blank_ms"
awk -v a="$start_ms" -v b="$blank_ms" 'BEGIN { printf "start page ratio: %.3f (goal <= 1.25)\n", a / b }'
awk -v a="$form_ms" -v b="$blank_ms" 'BEGIN { printf "login form ratio: %.3f (goal < 1.1)\n", a / b }'
awk -v a="$next_ms" -v b="$blank_ms" 'BEGIN { printf "frame after the form, ratio: %.3f\n", a / b }'

