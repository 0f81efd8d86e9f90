#!/usr/bin/env bash
# Builds a release of the desktop program for Linux and publishes it for the update path:
#
#   1. the interface (unless --reuse-interface) and the program, with the version, updater public
#      key and update host compiled in (only the shell targets are built);
#   2. one installer, morvalen-<version>-linux-x86_64.run: a shell script that carries the program
#      and its icon and installs them for the current user (see scripts/installer/installer-stub.sh);
#   3. its detached signature <installer>.sig, made with morvalen-sign-update;
#   4. the update document appconfig.json with download.linux = {version, url}; entries for the
#      other platforms and the notes of an existing document in --out are kept.
#
# Copy the contents of --out into <server data folder>/upgrand/ (morvalen-server publishes them
# at /upgrand/<name>) or onto the web host that --base-url names.
#
# Usage:
#   scripts/release.sh --version 3.0.3 --base-url https://www.example.com/upgrand \
#     --secret-key-file ~/keys/morvalen-update.key --public-key <Base64> [options]
# Options:
#   --out DIR             output folder (default: release)
#   --build-dir DIR       CMake build folder, kept between releases (default: build-release)
#   --build-type TYPE     CMake build type (default: Release)
#   --update-host URL     web host the program reads /upgrand/appconfig.json from
#                         (default: the shell's MORVALEN_UPDATE_HOST default)
#   --notes-zh TEXT, --notes-en TEXT   release notes for the document
#   --reuse-interface     embed shell/resources as it is instead of building the interface
#
# The secret key file holds the Base64 secret key that `morvalen-sign-update keygen` prints; it is
# read from that file only and never passed on a command line. The public key may also come from
# the environment as MORVALEN_UPDATER_PUBLIC_KEY.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

die() { printf 'release: %s\n' "$*" >&2; exit 1; }
step() { printf '\n==> %s\n' "$*"; }

version='' base_url='' secret_key_file='' public_key=${MORVALEN_UPDATER_PUBLIC_KEY:-}
out=release build_dir=build-release build_type=Release update_host='' notes_zh='' notes_en=''
reuse_interface=0
while [ $# -gt 0 ]; do
  case $1 in
    --version) version=${2-}; shift 2 ;;
    --base-url) base_url=${2-}; shift 2 ;;
    --secret-key-file) secret_key_file=${2-}; shift 2 ;;
    --public-key) public_key=${2-}; shift 2 ;;
    --out) out=${2-}; shift 2 ;;
    --build-dir) build_dir=${2-}; shift 2 ;;
    --build-type) build_type=${2-}; shift 2 ;;
    --update-host) update_host=${2-}; shift 2 ;;
    --notes-zh) notes_zh=${2-}; shift 2 ;;
    --notes-en) notes_en=${2-}; shift 2 ;;
    --reuse-interface) reuse_interface=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
done

[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "--version must be three dotted numbers such as 3.0.3"
[[ $base_url =~ ^https?://[^[:space:]]+$ ]] || die "--base-url must be the http(s) address the installer is published under"
base_url=${base_url%/}
[ -n "$secret_key_file" ] || die "--secret-key-file is required (the file with the Base64 secret key)"
[ -f "$secret_key_file" ] || die "the secret key file $secret_key_file does not exist"
if [ -n "$(find "$secret_key_file" -perm /077 2>/dev/null)" ]; then
  die "the secret key file $secret_key_file can be read by others; chmod 600 it first"
fi
[ -n "$public_key" ] || die "--public-key (or MORVALEN_UPDATER_PUBLIC_KEY) is required: the program checks installers with it"
if [ -n "$update_host" ] && ! [[ $update_host =~ ^https?://[^[:space:]/]+(:[0-9]+)?/?$ ]]; then
  die "--update-host must be a web host such as https://www.example.com"
fi
for tool in cmake tar gzip node; do
  command -v "$tool" >/dev/null || die "$tool is missing; run make deps"
done

installer_name="morvalen-$version-linux-x86_64.run"

if [ "$reuse_interface" = 1 ]; then
  [ -f shell/resources/index.html ] || die "--reuse-interface: shell/resources has no built interface; run make resources"
else
  step "Interface"
  make --no-print-directory resources
fi

step "Desktop program $version"
cmake_args=(-DCMAKE_BUILD_TYPE="$build_type" -DMORVALEN_WERROR=ON -DMORVALEN_VERSION="$version"
  -DMORVALEN_UPDATER_PUBLIC_KEY="$public_key")
[ -n "$update_host" ] && cmake_args+=(-DMORVALEN_UPDATE_HOST="${update_host%/}")
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake_args+=(-DMORVALEN_BUILD_TESTS=OFF -DMORVALEN_BUILD_BENCH=OFF)
  command -v ccache >/dev/null && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" "${cmake_args[@]}" >/dev/null
export CCACHE_BASEDIR=$repo
cmake --build "$build_dir" -j "${JOBS:-2}" --target morvalen morvalen-sign-update
program=$build_dir/shell/morvalen
signer=$build_dir/shell/morvalen-sign-update
built_version=$(sed -n 's/^MORVALEN_VERSION:STRING=//p' "$build_dir/CMakeCache.txt")
[ "$built_version" = "$version" ] || die "the build folder reports version $built_version instead of $version"

step "Installer $installer_name"
mkdir -p "$out"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$program" "$stage/morvalen"
strip --strip-debug "$stage/morvalen" 2>/dev/null || true
cp shell/resources/icons/icon-512.png "$stage/icon.png"
sed -e "s/@VERSION@/$version/g" -e "s/@APP_ID@/com.vornhallex.morvalen/g" \
  scripts/installer/installer-stub.sh > "$stage/$installer_name"
tar -C "$stage" -c -f - morvalen icon.png | gzip -9 >> "$stage/$installer_name"
chmod 755 "$stage/$installer_name"
mv -f "$stage/$installer_name" "$out/$installer_name"

step "Signature"
rm -f "$out/$installer_name.sig"
"$signer" sign - "$out/$installer_name" < "$secret_key_file" >/dev/null
[ -s "$out/$installer_name.sig" ] || die "morvalen-sign-update wrote no signature"

step "Update document"
RELEASE_VERSION=$version RELEASE_URL="$base_url/$installer_name" NOTES_ZH=$notes_zh NOTES_EN=$notes_en \
  node "$repo/scripts/installer/update-document.mjs" "$out/appconfig.json"
printf '\nrelease: %s\n' "$out/$installer_name, $out/$installer_name.sig and $out/appconfig.json are ready."
