#!/usr/bin/env bash
# Memory of the desktop program at its login page and at the chat screen with 200 conversations
# (BENCH_CONVERSATIONS) against a real morvalen-server, each minus a blank WebKitGTK window in the
# same run: PSS of each process tree. Goals: login page < 40 MiB over blank, chat screen < 80 MiB.
# Needs the shell, its blank-window bench program and morvalen-server built, and a display (runs
# under Xvfb when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
export MORVALEN_BUILD_DIR=${MORVALEN_BUILD_DIR:-$PWD/build}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$@"
fi
tests/e2e/node_modules/.bin/playwright test -c tests/e2e/bench/shell-footprint.config.ts --reporter=line
