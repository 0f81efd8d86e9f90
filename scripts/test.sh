#!/usr/bin/env bash
# Every test of the project: C++ (CTest), a short fuzzing run of the server, interface (Vitest),
# end to end (Playwright, real shell).
# Tests that need a display share one virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

step() { printf '\n==> %s\n' "$*"; }

run_with_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${MORVALEN_FORCE_XVFB:-}" ]; then "$@"; else
    xvfb-run -a -s "-screen 0 1440x900x24" "$@"; fi
}

step "C++ tests (CTest)"
run_with_display ctest --test-dir "$build_dir" --output-on-failure -j 2

# A short run of each server fuzz target from its corpus (a separate clang build, cached by
# ccache); `make fuzz` runs them longer.
fuzz_seconds=${MORVALEN_TEST_FUZZ_SECONDS:-25}
step "Server fuzz targets (${fuzz_seconds} s each)"
scripts/fuzz.sh "$fuzz_seconds" "${build_dir%/}-fuzz"

step "Interface tests (Vitest)"
# The chat tests start the morvalen-server of this build folder.
(export MORVALEN_BUILD_DIR="$(realpath -m -- "$build_dir")" && cd ui && npx vitest run)

if [ -f tests/e2e/playwright.config.ts ]; then
  step "End-to-end tests (Playwright in Chromium, the desktop shell under Xvfb)"
  MORVALEN_BUILD_DIR="$(realpath -m -- "$build_dir")" run_with_display \
    tests/e2e/node_modules/.bin/playwright test -c tests/e2e
fi
step "All tests passed"
