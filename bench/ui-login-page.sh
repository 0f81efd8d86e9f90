#!/usr/bin/env bash
# The login page in Chromium against a real morvalen-server on loopback: the scripts it loads
# (before compression) and when its form is first painted, median of ten fresh loads
# (BENCH_RUNS). Needs the interface built (ui/dist) and morvalen-server.
set -euo pipefail
cd "$(dirname "$0")/.."
export MORVALEN_BUILD_DIR=${MORVALEN_BUILD_DIR:-$PWD/build}
run() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a "$@"; fi
}
run tests/e2e/node_modules/.bin/playwright test -c tests/e2e/bench/login-page.config.ts --reporter=line
