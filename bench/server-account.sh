#!/usr/bin/env bash
# Account service under concurrent load from a second process (wrk) on loopback: password login
# (argon2id at the server's default cost) and an authenticated member API call (morvalen ID info).
# Prints requests per second and p50/p99 latency for each. Options via environment:
# ACCOUNT_BENCH_SECONDS (10), ACCOUNT_BENCH_CONNECTIONS (8 for login, 4x that for the info call).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
server="$build/server/morvalen-server"
[ -x "$server" ] || { echo "build first: make build" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 1; }
seconds=${ACCOUNT_BENCH_SECONDS:-10}
connections=${ACCOUNT_BENCH_CONNECTIONS:-8}
data=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$server" --data "$data" --listen "main=127.0.0.1:$port" --web-root "" --log-level warn &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done

answer=$(curl -sf -H 'Content-Type: application/json' -d '{"account":"bench_user","password":"bench-password"}' \
  "http://127.0.0.1:$port/v1/member/register")
user_id=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["userid"])' <<<"$answer")

echo "morvalen-server account service, $(nproc) CPUs, ${seconds}s per run, wrk from a second process"
printf 'password login          (%3d connections): ' "$connections"
BENCH_BODY='{"account":"bench_user","password":"bench-password"}' \
  wrk -t2 -c"$connections" -d"${seconds}s" --timeout 10s -s bench/server-account/post.lua \
  "http://127.0.0.1:$port/v1/member/password.login" | tail -n 1
# A fresh session: an account keeps only its newest sessions, so the login run retired older ones.
token=$(curl -sf -H 'Content-Type: application/json' \
  -d '{"account":"bench_user","password":"bench-password"}' \
  "http://127.0.0.1:$port/v1/member/password.login" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
printf 'morvalen ID info, token (%3d connections): ' "$((connections * 4))"
BENCH_BODY="{\"user_id\":\"$user_id\"}" BENCH_TOKEN="$token" \
  wrk -t2 -c"$((connections * 4))" -d"${seconds}s" -s bench/server-account/post.lua \
  "http://127.0.0.1:$port/v1/member/morvalen_id.info" | tail -n 1
