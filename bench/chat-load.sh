#!/usr/bin/env bash
# Chat service load: N signed-in clients on loopback in a second process, one 200-member group and
# one-to-one pairs. Prints delivered messages per second, p50/p99 send-to-receive latency and the
# server's memory per connection, for each store in the same run: SQLite in the data folder, and
# PostgreSQL (a throw-away server from scripts/test-postgres.sh, fsync on like SQLite's FULL
# synchronisation), and two server nodes on that PostgreSQL joined by Redis pub/sub ("nodes": the
# senders on one node, every receiver on the other, so each delivery crosses nodes; the memory
# figure is the senders' node). Options via environment: CHAT_BENCH_STORES ("sqlite postgres nodes"),
# CHAT_BENCH_CLIENTS (200), CHAT_BENCH_SENDERS (20), CHAT_BENCH_SECONDS (5), CHAT_BENCH_WINDOW (32:
# sends in flight per sender in the saturated phases; at 8, the 160 sends in flight waited on the
# disk's commit latency while the server idled, so the phase measured that latency rather than the
# service's capacity), CHAT_BENCH_PHASES ("group,c2c", or one of them, to profile a phase alone)
# and CHAT_BENCH_SERVER_ARGS (more flags for the server, e.g. "--write-group-max 1024").
# Each phase also prints the CPU per delivery of the other processes of the run (the receiving
# node, Redis, the database's processes, the load tool), which share the machine's cores; a run of
# two nodes ends with their catch-ups and any subscriber Redis dropped for its output buffer.
# CHAT_BENCH_PERF=FILE records the server with `perf record -g` while the phases run (FILE.<store>).
# After each phase the tool waits for the backlog and prints its delivery check: sends the server
# acknowledged that some receiver never got (lost) or got twice (duplicated). A run with either
# finishes every store and then exits with status 3.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
server="$build/server/morvalen-server"
load="$build/server/chat/chat-load"
[ -x "$server" ] && [ -x "$load" ] || { echo "build first: make build" >&2; exit 1; }
work=$(mktemp -d)
pid=""
extra_pids=()
postgres_state="$work/postgres"
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
  for p in "${extra_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$postgres_state/url" ] && scripts/test-postgres.sh stop "$postgres_state"
  rm -rf "$work"
}
trap cleanup EXIT
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
clients=${CHAT_BENCH_CLIENTS:-200}
# CPU ticks of the throw-away PostgreSQL: the postmaster, its live processes and the ones it reaped.
database_cpu_ticks() {
  local main
  main=$(head -n 1 "$(cat "$postgres_state/folder")/data/postmaster.pid")
  {
    awk '{ print $14 + $15 + $16 + $17 }' "/proc/$main/stat"
    for child in $(pgrep -P "$main"); do
      awk '{ print $14 + $15 }' "/proc/$child/stat" 2>/dev/null || true
    done
  } | awk '{ total += $1 } END { print total }'
}

# One measurement: a fresh server on the store named by $1 ("sqlite", "postgres" or "nodes").
run_on() {
  local store=$1 data="$work/$1" database=() receivers=() watch=() redis_pid="" second_pid=""
  mkdir -p "$data"
  if [ "$store" = postgres ] || [ "$store" = nodes ]; then
    if [ ! -f "$postgres_state/url" ]; then
      MORVALEN_TEST_POSTGRES_DURABLE=1 scripts/test-postgres.sh start "$postgres_state" >/dev/null
    fi
    local url
    url=$(cat "$postgres_state/url")
    psql -q "$url/postgres" -c \
      "CREATE DATABASE morvalen_bench_$store TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'"
    database=(--database "$url/morvalen_bench_$store")
  fi
  if [ "$store" = nodes ]; then
    command -v redis-server >/dev/null || { echo "redis-server not found (scripts/deps.sh)" >&2; exit 1; }
    local redis_port as_redis=()
    redis_port=$(free_port)
    mkdir -p "$work/redis"
    if [ "$(id -u)" -eq 0 ]; then
      chmod 0711 "$work"
      chown redis "$work/redis"
      as_redis=(setpriv --reuid=redis --regid=redis --init-groups)
    fi
    "${as_redis[@]}" redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no \
      --dir "$work/redis" --logfile "$work/redis/redis.log" &
    extra_pids+=($!)
    redis_pid=$!
    database+=(--pubsub "redis://127.0.0.1:$redis_port")
  fi
  local port cn
  port=$(free_port)
  cn=$(free_port)
  # Cheap password hashing and no registration limit: the accounts are set-up, not what is
  # measured. The per-connection request limit is lifted: 20 senders at its default would cap the
  # figures at the limiter's rate instead of the service's.
  "$server" --data "$data" "${database[@]}" --listen "main=127.0.0.1:$port" \
    --listen "cn=127.0.0.1:$cn" --log-level warn \
    --password-ops 1 --password-memory-kib 8 --registrations-per-address 1000000 \
    --chat-requests-per-second 1000000 --chat-request-burst 1000000 ${CHAT_BENCH_SERVER_ARGS:-} &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  if [ "$store" = nodes ]; then
    # The second node: same database, Redis and signing secrets, a data folder of its own.
    local second second_cn
    second=$(free_port)
    second_cn=$(free_port)
    mkdir -p -m 0700 "$data/second"
    install -m 0600 "$data/user-sig.key" "$data/verification-code.key" "$data/second/"
    "$server" --data "$data/second" "${database[@]}" --listen "main=127.0.0.1:$second" \
      --listen "cn=127.0.0.1:$second_cn" --log-level warn \
      --chat-requests-per-second 1000000 --chat-request-burst 1000000 ${CHAT_BENCH_SERVER_ARGS:-} &
    extra_pids+=($!)
    second_pid=$!
    for _ in $(seq 100); do
      curl -sf "http://127.0.0.1:$second/health" | grep -q '"pubsub":{[^}]*"ok":true' && break
      sleep 0.1
    done
    receivers=(--receivers-port "$second")
  fi
  python3 - "$port" "$clients" >"$data/bench-accounts.txt" <<'PY'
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
PY
  echo "== store: $store"
  local perf_pid=""
  if [ -n "${CHAT_BENCH_PERF:-}" ]; then
    perf record -F 999 -g -p "$pid" -o "$CHAT_BENCH_PERF.$store" 2>/dev/null &
    perf_pid=$!
  fi
  local status=0 database_cpu_before="" watched=()
  [ -n "$second_pid" ] && watched+=("receiving node=$second_pid" "redis=$redis_pid")
  if [ "$store" != sqlite ]; then
    database_cpu_before=$(database_cpu_ticks)
    # The database's processes of the moment (the servers' sessions among them), as one.
    watched+=("database=$(pgrep -d + -P "$(head -n 1 "$(cat "$postgres_state/folder")/data/postmaster.pid")")")
  fi
  [ ${#watched[@]} -gt 0 ] && watch=(--watch "$(IFS=,; echo "${watched[*]}")")
  "$load" --port "$port" "${receivers[@]}" --accounts "$data/bench-accounts.txt" --server-pid "$pid" \
    --clients "$clients" --senders "${CHAT_BENCH_SENDERS:-20}" \
    --window "${CHAT_BENCH_WINDOW:-32}" --seconds "${CHAT_BENCH_SECONDS:-5}" \
    --phases "${CHAT_BENCH_PHASES:-group,c2c}" "${watch[@]}" || status=$?
  case $status in
    0) ;;
    3) delivery_failed+=("$store") ;;
    *) echo "chat-load failed on $store (status $status)" >&2; exit "$status" ;;
  esac
  if [ -n "$database_cpu_before" ]; then
    # PostgreSQL's own work runs on the same cores as the server and the load tool.
    local ticks=$(($(database_cpu_ticks) - database_cpu_before))
    echo "database CPU                       $(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { printf "%.2f", t / hz }') s over all phases (every PostgreSQL process)"
  fi
  if [ "$store" = nodes ]; then
    # A node that lost events closes its clients to catch up: a dip in the figures, not a loss.
    echo "catch-ups                          sending node $(curl -s "http://127.0.0.1:$port/health" |
      grep -o '"catchUps":[0-9]*'), receiving node $(curl -s "http://127.0.0.1:$second/health" |
      grep -o '"catchUps":[0-9]*')"
    grep -i "output buffer\|client-output" "$work/redis/redis.log" | sed 's/^/redis: /' || true
  fi
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  # The second node first, then Redis (started before it).
  for ((i = ${#extra_pids[@]} - 1; i >= 0; i--)); do
    kill "${extra_pids[$i]}" 2>/dev/null || true
    wait "${extra_pids[$i]}" 2>/dev/null || true
  done
  extra_pids=()
}

delivery_failed=()
for store in ${CHAT_BENCH_STORES:-sqlite postgres nodes}; do
  run_on "$store"
done
if [ ${#delivery_failed[@]} -gt 0 ]; then
  echo "messages lost or duplicated on: ${delivery_failed[*]}" >&2
  exit 3
fi
