#!/usr/bin/env bash
# Chat service load: N signed-in clients on loopback in a second process, one 200-member group and
# one-to-one pairs. Prints delivered messages per second, p50/p99 send-to-receive latency and the
# server's memory per connection. Options via environment: CHAT_BENCH_CLIENTS (200),
# CHAT_BENCH_SENDERS (20), CHAT_BENCH_WINDOW (8), CHAT_BENCH_SECONDS (5), CHAT_BENCH_PHASES
# ("group,c2c", or one of them, to profile a phase alone) and CHAT_BENCH_SERVER_ARGS (more flags
# for the server, e.g. "--write-group-max 1024"). CHAT_BENCH_PERF=FILE records the server with
# `perf record -g` while the phases run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
server="$build/server/morvalen-server"
load="$build/server/chat/chat-load"
[ -x "$server" ] && [ -x "$load" ] || { echo "build first: make build" >&2; exit 1; }
data=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cn=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# Cheap password hashing and no registration limit: the accounts are set-up, not what is measured.
# The per-connection request limit is lifted: 20 senders at its default would cap the figures
# at the limiter's rate instead of the service's.
"$server" --data "$data" --listen "main=127.0.0.1:$port" --listen "cn=127.0.0.1:$cn" --log-level warn \
  --password-ops 1 --password-memory-kib 8 --registrations-per-address 1000000 \
  --chat-requests-per-second 1000000 --chat-request-burst 1000000 ${CHAT_BENCH_SERVER_ARGS:-} &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
clients=${CHAT_BENCH_CLIENTS:-200}
python3 - "$port" "$clients" >"$data/bench-accounts.txt" <<'EOF'
import json, sys, urllib.request
port, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    body = json.dumps({"account": f"bench{i:05d}", "password": "bench-password-1"}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/v1/member/register", body,
                                     {"Content-Type": "application/json"})
    answer = json.load(urllib.request.urlopen(request))
    if answer.get("success") is not True:
        sys.exit(f"registering bench{i:05d} failed: {answer}")
    print(answer["userid"], answer["user_sig"])
EOF
if [ -n "${CHAT_BENCH_PERF:-}" ]; then
  perf record -F 999 -g -p "$pid" -o "$CHAT_BENCH_PERF" 2>/dev/null &
  perf_pid=$!
fi
"$load" --port "$port" --accounts "$data/bench-accounts.txt" --server-pid "$pid" \
  --clients "$clients" --senders "${CHAT_BENCH_SENDERS:-20}" \
  --window "${CHAT_BENCH_WINDOW:-8}" --seconds "${CHAT_BENCH_SECONDS:-5}" \
  --phases "${CHAT_BENCH_PHASES:-group,c2c}"
if [ -n "${CHAT_BENCH_PERF:-}" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
