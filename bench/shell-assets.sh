#!/usr/bin/env bash
# Serving the largest embedded interface file (exact-key lookup + fresh brotli decode + typing):
# median wall time per request over 10 repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
"$build/shell/bench/morvalen_bench_assets" --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^Benchmark|_(median|stddev) '
