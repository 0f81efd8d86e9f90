#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests and benchmarks: initdb into a temporary folder, on a
# free loopback port, trust authentication on loopback only, the C collation (text sorts by bytes,
# as in SQLite). PostgreSQL refuses to run as root: as root it runs as the "postgres" user that
# Debian's package creates (or "nobody").
#
#   scripts/test-postgres.sh start STATE_DIR   # prints the server's URL (no database name) and
#                                              # writes it to STATE_DIR/url
#   scripts/test-postgres.sh stop STATE_DIR
#   scripts/test-postgres.sh halt STATE_DIR     # stops the server, keeping its data and port
#   scripts/test-postgres.sh resume STATE_DIR   # starts it again after a halt
#
# A database for a test is made with CREATE DATABASE on "<url>/postgres" as the user "morvalen".
# MORVALEN_TEST_PORTS=LOW-HIGH narrows the ports it picks from (default 20000-39999).
# MORVALEN_TEST_POSTGRES_DURABLE=1 keeps fsync on (benchmarks: the same promise as SQLite's).
set -euo pipefail

command=${1:-}
state=${2:-}
if [ -z "$command" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop|halt|resume STATE_DIR" >&2
  exit 2
fi

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ] || [ ! -x "$bindir/pg_ctl" ]; then
  echo "test-postgres: PostgreSQL server binaries not found under /usr/lib/postgresql;" \
    "install the Debian package postgresql (scripts/deps.sh does)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    local user=postgres
    id -u "$user" >/dev/null 2>&1 || user=nobody
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

stop() {
  [ -f "$state/folder" ] || return 0
  local folder
  folder=$(cat "$state/folder")
  if [ -d "$folder/data" ]; then
    as_owner "$bindir/pg_ctl" stop -D "$folder/data" -m immediate -w >/dev/null 2>&1 || true
  fi
  rm -rf "$folder"
  rm -f "$state/folder" "$state/url" "$state/options"
}

case "$command" in
  start)
    mkdir -p "$state"
    stop  # a server a crashed run left behind
    folder=$(mktemp -d /tmp/morvalen-postgres-XXXXXX)
    echo "$folder" >"$state/folder"
    if [ "$(id -u)" -eq 0 ]; then
      owner=postgres
      id -u "$owner" >/dev/null 2>&1 || owner=nobody
      chown "$owner" "$folder"
    fi
    as_owner "$bindir/initdb" -D "$folder/data" -U morvalen --auth=trust --no-locale \
      --encoding=UTF8 --no-sync >"$folder/initdb.log" 2>&1 ||
      { cat "$folder/initdb.log" >&2; exit 1; }
    # A test database needs no durability of its own; the server's crash tests kill the server,
    # not PostgreSQL. A benchmark keeps it, to compare like with like.
    durability="-c fsync=off -c full_page_writes=off"
    [ -n "${MORVALEN_TEST_POSTGRES_DURABLE:-}" ] && durability=""
    ports=${MORVALEN_TEST_PORTS:-20000-39999}
    low=${ports%-*} high=${ports#*-}
    for attempt in 1 2 3 4 5 6 7 8; do
      port=$((low + (RANDOM % (high - low + 1))))
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
      options="-p $port -k $folder -c listen_addresses=127.0.0.1 $durability -c max_connections=400"
      if as_owner "$bindir/pg_ctl" start -D "$folder/data" -w -t 30 -l "$folder/server.log" \
        -o "$options" >/dev/null; then
        echo "$options" >"$state/options"
        echo "postgres://morvalen@127.0.0.1:$port" >"$state/url"
        cat "$state/url"
        exit 0
      fi
    done
    cat "$folder/server.log" >&2 || true
    echo "test-postgres: the server did not start" >&2
    exit 1
    ;;
  stop)
    stop
    ;;
  halt)
    as_owner "$bindir/pg_ctl" stop -D "$(cat "$state/folder")/data" -m fast -w >/dev/null
    ;;
  resume)
    folder=$(cat "$state/folder")
    as_owner "$bindir/pg_ctl" start -D "$folder/data" -w -t 30 -l "$folder/server.log" \
      -o "$(cat "$state/options")" >/dev/null
    ;;
  *)
    echo "usage: $0 start|stop|halt|resume STATE_DIR" >&2
    exit 2
    ;;
esac
