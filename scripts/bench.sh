#!/usr/bin/env bash
# Runs every benchmark under bench/ and prints its figures; results also land in bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
mkdir -p bench/results
for b in bench/*.sh; do
  [ -e "$b" ] || continue
  printf '\n==> %s\n' "$b"
  MORVALEN_BUILD_DIR="$PWD/$build_dir" bash "$b" | tee "bench/results/$(basename "$b" .sh).txt"
done
