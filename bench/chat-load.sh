#!/usr/bin/env bash
# Chat service load: N signed-in clients on loopback in a second process, one 200-member group and
# one-to-one pairs. Prints delivered messages per second, p50/p99 send-to-receive latency and the
# server's memory per connection. Options via environment: CHAT_BENCH_CLIENTS (200),
# CHAT_BENCH_SENDERS (20), CHAT_BENCH_WINDOW (8), CHAT_BENCH_SECONDS (5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
server="$build/server/morvalen-server"
load="$build/server/chat/chat-load"
[ -x "$server" ] && [ -x "$load" ] || { echo "build first: make build" >&2; exit 1; }
data=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cn=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$server" --data "$data" --listen "main=127.0.0.1:$port" --listen "cn=127.0.0.1:$cn" --log-level warn &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
"$load" --port "$port" --key "$data/user-sig.key" --server-pid "$pid" \
  --clients "${CHAT_BENCH_CLIENTS:-200}" --senders "${CHAT_BENCH_SENDERS:-20}" \
  --window "${CHAT_BENCH_WINDOW:-8}" --seconds "${CHAT_BENCH_SECONDS:-5}"
