#!/usr/bin/env bash
# Builds the server's fuzz targets (clang, libFuzzer, address and undefined-behaviour sanitizers)
# in a build folder of their own and runs each for SECONDS seconds, starting from its seed corpus
# in server/fuzz/corpus/<target>/. Fails when clang is missing or a target finds a crash; the
# crashing input is kept in <fuzz build folder>/findings/ to be added to the corpus once fixed.
#   scripts/fuzz.sh [SECONDS] [FUZZ_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
build_dir=${2:-build-fuzz}
targets=(http_request member_api chat_frame)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing; run 'make deps' (Debian packages clang and libclang-rt-14-dev)." >&2
  exit 1
fi
launcher=()
# Paths relative to the checkout and no working folder in the hash, so that another clone of the
# repository reuses the cached objects (the line tables then name the first clone's folder).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# -O1 with line tables: sanitizer reports with usable stacks, and a quicker build than -O2.
cmake -S . -B "$build_dir" -DMORVALEN_FUZZ=ON -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build_dir/findings"
failed=()
for target in "${targets[@]}"; do
  echo "fuzz: $target for ${seconds} s"
  # New inputs go to a scratch corpus; the repository's seeds are only read.
  scratch="$build_dir/corpus/$target"
  mkdir -p "$scratch"
  if ! "$build_dir/server/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build_dir/findings/$target-" \
      "$scratch" "server/fuzz/corpus/$target" >"$build_dir/$target.log" 2>&1; then
    tail -n 60 "$build_dir/$target.log" >&2
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units' "$build_dir/$target.log" || true
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: crashes found in: ${failed[*]} (inputs in $build_dir/findings/)" >&2
  exit 1
fi
echo "fuzz: no crash"
