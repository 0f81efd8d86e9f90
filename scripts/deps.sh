#!/usr/bin/env bash
# Installs what the project needs to build, run and test, and nothing that is already there.
# Safe to run repeatedly; on a fresh Debian machine (as root) it installs everything.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  build-essential cmake pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev          # desktop window and web view
  libcurl4-openssl-dev libbrotli-dev           # shell HTTP client, embedded file compression
  nlohmann-json3-dev libboost1.81-dev          # JSON, HTTP/WebSocket server
  libboost-url1.81-dev                         # URL decoding in the server
  libsqlite3-dev libsodium-dev                 # server store, hashing and signatures
  libjemalloc-dev                              # the server's allocator (many small, short-lived blocks)
  libpq-dev postgresql                         # the server's PostgreSQL store; a throw-away server in tests
  redis-server libhiredis-dev nginx-light      # pub/sub between server nodes; the example load balancer
  libspdlog-dev libcli11-dev                   # server logging and flags
  libgtest-dev libgmock-dev libbenchmark-dev   # C++ tests and benchmarks
  xvfb xauth chromium                          # headless display and browser for end-to-end tests
  webkit2gtk-driver                            # drives the desktop shell in end-to-end tests
  wrk openssl curl                             # load generator, reference values in tests
  librsvg2-bin                                 # emoji pictures made from SVG at interface build time
  fonts-wqy-microhei fonts-noto-color-emoji    # Chinese text and colour emoji in the web view
  clang libclang-rt-14-dev ccache              # the server's fuzz targets, their build cache
)

missing=()
for pkg in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "deps: installing Debian packages: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "deps: installing packages needs root; run 'sudo make deps' or install them by hand." >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null; then
  echo "deps: Node.js 20 with npm is required (https://nodejs.org); install it and run again." >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
npm_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "deps: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
npm_install ui
npm_install tests/e2e
