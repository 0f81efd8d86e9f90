#!/usr/bin/env bash
# Chat interface in Chromium against a real morvalen-server: 5,000 conversations, one of 20,000
# messages. Prints the time to open it, the longest main-thread task while scrolling through its
# whole history, and the JS heap growth. Smaller runs: BENCH_CONVERSATIONS=500 BENCH_MESSAGES=2000.
set -euo pipefail
cd "$(dirname "$0")/.."
export MORVALEN_BUILD_DIR=${MORVALEN_BUILD_DIR:-$PWD/build}
run() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a "$@"; fi
}
run tests/e2e/node_modules/.bin/playwright test -c tests/e2e/bench/chat-ui.config.ts --reporter=line
