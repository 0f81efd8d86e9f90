#!/usr/bin/env bash
# The lists a client asks for at sign-in, timed over one direct chat connection (no browser):
# `conversation.list` and `group.list` of a user with 5,000 conversations (4,999 groups and one
# one-to-one conversation of 20,000 messages, the data of bench/chat-ui-open-scroll.sh), on each
# store: SQLite, and PostgreSQL (a throw-away server from scripts/test-postgres.sh). Prints the
# median, fastest and slowest of CHAT_LIST_RUNS (10) answers per list and store.
# Options: CHAT_LIST_STORES ("sqlite postgres"); BENCH_CONVERSATIONS / BENCH_MESSAGES (smaller
# data); BENCH_SEED_CACHE=<folder> starts SQLite from the data the interface benchmark kept there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MORVALEN_BUILD_DIR:-$PWD/build}
server="$build/server/morvalen-server"
[ -x "$server" ] || { echo "build first: make build" >&2; exit 1; }
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; }
  [ -f "$work/postgres/url" ] && scripts/test-postgres.sh stop "$work/postgres"
  rm -rf "$work"
}
trap cleanup EXIT
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
size="${BENCH_CONVERSATIONS:-5000}-${BENCH_MESSAGES:-20000}"

for store in ${CHAT_LIST_STORES:-sqlite postgres}; do
  data="$work/$store" database=() users="$work/$store-users.json"
  mkdir -p "$data"
  if [ "$store" = postgres ]; then
    scripts/test-postgres.sh start "$work/postgres" >/dev/null
    url=$(cat "$work/postgres/url")
    psql -q "$url/postgres" -c \
      "CREATE DATABASE morvalen_list TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'"
    database=(--database "$url/morvalen_list")
  elif [ -n "${BENCH_SEED_CACHE:-}" ] && [ -f "$BENCH_SEED_CACHE/$size/users.json" ]; then
    cp -r "$BENCH_SEED_CACHE/$size/data/." "$data/"
    rm -f "$data/morvalen-server.lock"
    cp "$BENCH_SEED_CACHE/$size/users.json" "$users"
  fi
  port=$(free_port)
  # Seeding is set-up, not what is measured: no limit on registrations or requests.
  "$server" --data "$data" "${database[@]}" --listen "main=127.0.0.1:$port" \
    --listen "cn=127.0.0.1:$(free_port)" --log-level warn --password-ops 1 \
    --password-memory-kib 8 --registrations-per-address 1000000 \
    --chat-requests-per-second 1000000 --chat-request-burst 1000000 &
  pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/health" >/dev/null && break; sleep 0.1; done
  for op in conversation.list group.list; do
    echo "$store: $(node bench/support/conversation-list.mjs "$port" "$users" "${CHAT_LIST_RUNS:-10}" "$op")"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
done
