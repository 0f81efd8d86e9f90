#!/usr/bin/env bash
# Chat service load: N signed-in clients on loopback in a second process, one 200-member group and
# one-to-one pairs. Prints delivered messages per second, p50/p99 send-to-receive latency and the
# server's memory per connection, for each store in the same run: SQLite in the data folder, and
# PostgreSQL (a throw-away server from scripts/test-postgres.sh, fsync on like SQLite's FULL
# synchronisation), and two server nodes on that PostgreSQL joined by Redis pub/sub. "nodes"
# spreads the clients over both nodes as a load balancer would: half the senders on each, and every
# sender's one-to-one peer on the other node, so each one-to-one delivery to the peer crosses
# nodes and each group message reaches half its members through the other node. "nodes-apart"
# puts every sender on one node and every receiver on the other, so that every delivery crosses
# and one node does all the writing. The memory figure is the first node's. Options via
# environment: CHAT_BENCH_STORES ("sqlite postgres nodes"; "nodes-apart" on request),
# CHAT_BENCH_CLIENTS (200), CHAT_BENCH_SENDERS (20), CHAT_BENCH_SECONDS (5), CHAT_BENCH_WINDOW (32:
# sends in flight per sender in the saturated phases; at 8, the 160 sends in flight waited on the
# disk's commit latency while the server idled, so the phase measured that latency rather than the
# service's capacity), CHAT_BENCH_PHASES ("group,c2c", or one of them, to profile a phase alone)
# and CHAT_BENCH_SERVER_ARGS (more flags for the server, e.g. "--write-group-max 1024").
# Each phase also prints the CPU per delivery of the other processes of the run (the receiving
# node, Redis, the database's processes, the load tool), which share the machine's cores; a run of
# two nodes ends with their catch-ups and any subscriber Redis dropped for its output buffer.
# CHAT_BENCH_ROUNDS=N runs the stores N times, every other round in reverse order, each on a fresh
# database, and ends with each phase's saturated figures, their median, and each store's figure
# against the first store's of the same round: on two shared cores one round's spread is large.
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

# One measurement: a fresh server on the store named by $1 ("sqlite", "postgres", "nodes" or
# "nodes-apart"), in round $2.
run_on() {
  local store=$1 round=${2:-1} data="$work/$1.${2:-1}" database=() second_node=() watch=() redis_pid="" second_pid=""
  mkdir -p "$data"
  local two_nodes=""
  [ "$store" = nodes ] || [ "$store" = nodes-apart ] && two_nodes=1
  if [ "$store" = postgres ] || [ -n "$two_nodes" ]; then
    if [ ! -f "$postgres_state/url" ]; then
      MORVALEN_TEST_POSTGRES_DURABLE=1 scripts/test-postgres.sh start "$postgres_state" >/dev/null
    fi
    local url
    url=$(cat "$postgres_state/url")
    psql -q "$url/postgres" -c \
      "CREATE DATABASE morvalen_bench_${store//-/_}_$round TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'"
    database=(--database "$url/morvalen_bench_${store//-/_}_$round")
  fi
  if [ -n "$two_nodes" ]; then
    command -v redis-server >/dev/null || { echo "redis-server not found (scripts/deps.sh)" >&2; exit 1; }
    local redis_port as_redis=()
    redis_port=$(free_port)
    mkdir -p "$data/redis"
    if [ "$(id -u)" -eq 0 ]; then
      chmod 0711 "$work"
      chown redis "$data/redis"
      as_redis=(setpriv --reuid=redis --regid=redis --init-groups)
    fi
    "${as_redis[@]}" redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no \
      --dir "$data/redis" --logfile "$data/redis/redis.log" &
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
  if [ -n "$two_nodes" ]; then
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
    if [ "$store" = nodes ]; then second_node=(--spread-port "$second"); else second_node=(--receivers-port "$second"); fi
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
  [ -n "$second_pid" ] && watched+=("second node=$second_pid" "redis=$redis_pid")
  if [ "$store" != sqlite ]; then
    database_cpu_before=$(database_cpu_ticks)
    # The database's processes of the moment (the servers' sessions among them), as one.
    watched+=("database=$(pgrep -d + -P "$(head -n 1 "$(cat "$postgres_state/folder")/data/postmaster.pid")")")
  fi
  [ ${#watched[@]} -gt 0 ] && watch=(--watch "$(IFS=,; echo "${watched[*]}")")
  "$load" --port "$port" "${second_node[@]}" --accounts "$data/bench-accounts.txt" --server-pid "$pid" \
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
  if [ -n "$two_nodes" ]; then
    # A node that lost events closes its clients to catch up: a dip in the figures, not a loss.
    echo "catch-ups                          first node $(curl -s "http://127.0.0.1:$port/health" |
      grep -o '"catchUps":[0-9]*'), second node $(curl -s "http://127.0.0.1:$second/health" |
      grep -o '"catchUps":[0-9]*')"
    grep -i "output buffer\|client-output" "$data/redis/redis.log" | sed 's/^/redis: /' || true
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
stores=(${CHAT_BENCH_STORES:-sqlite postgres nodes})
rounds=${CHAT_BENCH_ROUNDS:-1}
for ((round = 1; round <= rounds; round++)); do
  # Every other round runs the stores in reverse: whichever runs first meets a colder database
  # (new WAL segments, an empty cache), and alternating keeps that out of the comparison.
  order=("${stores[@]}")
  if ((round % 2 == 0)); then
    order=()
    for ((i = ${#stores[@]} - 1; i >= 0; i--)); do order+=("${stores[$i]}"); done
  fi
  for store in "${order[@]}"; do
    ((rounds > 1)) && echo "== round $round of $rounds"
    run_on "$store" "$round" > >(tee "$work/figures.$store.$round")
    wait $! 2>/dev/null || true  # the tee, so its lines are all out before the next run's
  done
done
# The saturated delivered/s of phase $1 in a run's output $2; nothing when the phase did not run.
saturated_figure() {
  awk -v phase="$1" 'index($0, phase) == 1 && /saturated/ {
    for (i = 1; i < NF; i++) if ($(i + 1) == "delivered/s") { print $i; exit } }' "$2"
}
if ((rounds > 1)); then
  # Saturated figures of every round, their median, and each store against the first store of
  # the list in the same round (the spread between rounds is larger than between stores in one).
  echo "== saturated delivered/s over $rounds rounds"
  for phase in "group of" "one-to-one"; do
    for store in "${stores[@]}"; do
      for ((round = 1; round <= rounds; round++)); do
        base=$(saturated_figure "$phase" "$work/figures.${stores[0]}.$round")
        this=$(saturated_figure "$phase" "$work/figures.$store.$round")
        echo "$phase|$store|$this|$base"
      done
    done
  done | awk -F'|' -v first="${stores[0]}" '
    function median(list, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
        t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
      return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    $3 == "" || $4 == "" { next }
    { key = $1 "|" $2; n[key]++; v[key, n[key]] = $3; r[key, n[key]] = $3 / $4
      if (!(key in seen)) { seen[key] = 1; keys[++k] = key } }
    END {
      for (i = 1; i <= k; i++) {
        key = keys[i]; split(key, part, "|"); line = ""
        for (j = 1; j <= n[key]; j++) { figures[j] = v[key, j]; ratios[j] = r[key, j]
          line = line sprintf(" %.0f", v[key, j]) }
        printf "%-12s %-9s median %8.0f   rounds:%s", part[1], part[2], median(figures, n[key]), line
        if (part[2] != first) {
          line = ""
          for (j = 1; j <= n[key]; j++) line = line sprintf(" %.0f%%", r[key, j] * 100)
          printf "   of %s in its round: median %.0f%% (%s)", first, median(ratios, n[key]) * 100, substr(line, 2)
        }
        printf "\n"
      }
    }'
fi
if [ ${#delivery_failed[@]} -gt 0 ]; then
  echo "messages lost or duplicated on: ${delivery_failed[*]}" >&2
  exit 3
fi
