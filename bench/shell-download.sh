#!/usr/bin/env bash
# Installer download of a 1 GiB file from a loopback server through the program's own download
# command: throughput as a ratio to `curl -o` (goal >= 0.9) and peak resident memory growth
# (goal < 16 MiB). Alternates the two, three times each, and reports medians.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
runs=${RUNS:-3}
size_mib=${SIZE_MIB:-1024}

work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/installer.bin"
mkdir -p "$work/tmp"
node bench/support/file-server.mjs "$work/installer.bin" > "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/installer.bin"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: > "$work/curl.txt"; : > "$work/shell.txt"; : > "$work/rss.txt"
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  curl -s -o "$work/tmp/curl.bin" "$url"
  end=$(date +%s%N)
  rm -f "$work/tmp/curl.bin"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e9 }' >> "$work/curl.txt"

  line=$(TMPDIR="$work/tmp" "$build/shell/bench/morvalen_bench_download" "$url" 2>/dev/null)
  echo "$line" | awk '{ print $2 }' >> "$work/shell.txt"
  echo "$line" | awk '{ printf "%.2f\n", ($10 - $8) / 1024 }' >> "$work/rss.txt"
  events=$(echo "$line" | awk '{ print $6 }')
done
curl_s=$(median < "$work/curl.txt")
shell_s=$(median < "$work/shell.txt")
rss_mib=$(sort -n "$work/rss.txt" | tail -1)
echo "file: $size_mib MiB, runs: $runs (alternating), progress events per download: $events"
awk -v c="$curl_s" -v s="$shell_s" -v m="$size_mib" 'BEGIN {
  printf "curl -o: %.3f s (%.0f MiB/s)\n", c, m / c
  printf "morvalen download: %.3f s (%.0f MiB/s)\n", s, m / s
  printf "throughput ratio: %.3f (goal >= 0.9)\n", c / s }'
echo "peak resident memory growth: ${rss_mib} MiB (largest of the runs; goal < 16)"
