#!/usr/bin/env bash
# An example deployment on one machine: three morvalen-server nodes on one PostgreSQL database,
# joined by Redis pub/sub, behind nginx. Everything it starts lives in STATE_DIR.
#
#   MORVALEN_DATABASE=postgres://morvalen@127.0.0.1:5432/morvalen deploy/three-nodes.sh start STATE_DIR
#   deploy/three-nodes.sh stop STATE_DIR
#
# Settings (environment): MORVALEN_DATABASE (required; the database must exist, see
# server/README.md), DEPLOY_PORT (nginx, 8080), DEPLOY_NODE_PORTS ("8801 8802 8803"),
# DEPLOY_REDIS_PORT (6380), MORVALEN_SERVER (the executable, default build/server/morvalen-server),
# DEPLOY_NODE_ARGS (more flags for every node). Run as root, Redis runs as the "redis" user and
# the nodes as whoever owns STATE_DIR's parent.
set -euo pipefail

command=${1:-}
state=${2:-}
if [ -z "$command" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
server=${MORVALEN_SERVER:-$repo/build/server/morvalen-server}
port=${DEPLOY_PORT:-8080}
read -r -a node_ports <<<"${DEPLOY_NODE_PORTS:-8801 8802 8803}"
redis_port=${DEPLOY_REDIS_PORT:-6380}

need() {
  command -v "$1" >/dev/null || [ -x "$1" ] ||
    { echo "three-nodes: $1 not found; $2" >&2; exit 1; }
}

# Waits until URL answers 200 (at most 30 s).
wait_for() {
  local url=$1 what=$2
  for _ in $(seq 300); do
    if curl -fsS -o /dev/null "$url" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "three-nodes: $what did not answer at $url" >&2
  return 1
}

stop() {
  for pidfile in "$state"/node*.pid; do
    [ -f "$pidfile" ] || continue
    kill -TERM "$(cat "$pidfile")" 2>/dev/null || true
  done
  for pidfile in "$state"/node*.pid; do
    [ -f "$pidfile" ] || continue
    local pid
    pid=$(cat "$pidfile")
    # A clean stop drains the node's connections (at most 15 s).
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    rm -f "$pidfile"
  done
  if [ -f "$state/nginx.pid" ]; then
    nginx -p "$state" -c "$state/nginx.conf" -s quit 2>/dev/null || true
    rm -f "$state/nginx.pid"
  fi
  if [ -f "$state/redis/redis.pid" ]; then
    kill -TERM "$(cat "$state/redis/redis.pid")" 2>/dev/null || true
    rm -f "$state/redis/redis.pid"
  fi
}

case "$command" in
  start)
    [ -n "${MORVALEN_DATABASE:-}" ] || { echo "three-nodes: set MORVALEN_DATABASE" >&2; exit 1; }
    need "$server" "build it with make build"
    need redis-server "install the Debian package redis-server"
    need nginx "install the Debian package nginx-light"
    mkdir -p "$state"
    state=$(cd "$state" && pwd)
    # Redis and nginx's workers run as other users: they pass through, the nodes' folders stay
    # private.
    chmod 0711 "$state"
    stop

    # Redis: pub/sub only, nothing to keep on disk.
    mkdir -p "$state/redis"
    as_redis=()
    if [ "$(id -u)" -eq 0 ]; then
      chown redis "$state/redis"
      as_redis=(setpriv --reuid=redis --regid=redis --init-groups)
    fi
    "${as_redis[@]}" redis-server --port "$redis_port" --bind 127.0.0.1 --save "" \
      --appendonly no --daemonize yes --dir "$state/redis" --pidfile "$state/redis/redis.pid" \
      --logfile "$state/redis/redis.log"

    # The nodes: one database, one Redis, one media folder, the same signing secrets.
    mkdir -p "$state/media"
    upstream=""
    for i in "${!node_ports[@]}"; do
      n=$((i + 1))
      node_port=${node_ports[$i]}
      mkdir -p -m 0700 "$state/node$n"
      if [ "$n" -gt 1 ]; then
        # Signatures and codes one node issued must be good on every node.
        for key in user-sig.key verification-code.key; do
          install -m 0600 "$state/node1/$key" "$state/node$n/$key"
        done
      fi
      # shellcheck disable=SC2086
      "$server" --data "$state/node$n" --listen "main=127.0.0.1:$node_port" \
        --database "$MORVALEN_DATABASE" --pubsub "redis://127.0.0.1:$redis_port" \
        --media-dir "$state/media" --chat-media-base-url "http://127.0.0.1:$port" \
        --max-connections-per-address 0 ${DEPLOY_NODE_ARGS:-} \
        >>"$state/node$n.log" 2>&1 &
      echo $! >"$state/node$n.pid"
      wait_for "http://127.0.0.1:$node_port/health" "node $n (log: $state/node$n.log)"
      upstream+="        server 127.0.0.1:$node_port max_fails=1 fail_timeout=2s;"$'\n'
    done

    mkdir -p "$state/nginx-tmp"
    user_line=""
    if [ "$(id -u)" -eq 0 ]; then
      user_line="user www-data;"
      chown www-data "$state/nginx-tmp"
    fi
    awk -v state="$state" -v port="$port" -v user="$user_line" -v upstream="$upstream" '
      { gsub("@STATE@", state); gsub("@PORT@", port); gsub("@USER_LINE@", user) }
      /@UPSTREAM_SERVERS@/ { printf "%s", upstream; next }
      { print }' "$here/nginx.conf.in" >"$state/nginx.conf"
    nginx -p "$state" -c "$state/nginx.conf"
    wait_for "http://127.0.0.1:$port/health" "nginx"
    echo "three nodes behind http://127.0.0.1:$port (logs in $state)"
    ;;
  stop)
    [ -d "$state" ] && state=$(cd "$state" && pwd)
    stop
    ;;
  *)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
