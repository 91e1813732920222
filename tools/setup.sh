#!/usr/bin/env bash
# Installs the Debian packages Nodulex needs and builds it. Safe to run again: packages that are
# already there are not fetched, and the build only redoes what changed.
#
#   tools/setup.sh [--test] [--sanitize] [--build-dir DIR]
#     --test       also install what the test suite uses (test LAN, peers, browser)
#     --sanitize   build with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$top/build"
with_tests=0
sanitize=OFF
while [ $# -gt 0 ]; do
  case "$1" in
    --test) with_tests=1 ;;
    --sanitize) sanitize=ON ;;
    --build-dir) build_dir=$2; shift ;;
    *) echo "usage: $0 [--test] [--sanitize] [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done

build_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libregina3-dev
  regina-rexx ieee-data googletest libgtest-dev libgmock-dev iproute2 libsqlite3-dev libpq-dev)
test_packages=(iputils-ping clang libclang-rt-14-dev clang-format lighttpd samba avahi-daemon nbtscan
  dnsmasq-base xvfb xauth chromium arp-scan nmap fping procps psmisc systemd groff-base dpkg-dev
  lintian logrotate sqlite3 postgresql faketime arpwatch desktop-file-utils iputils-arping busybox
  prometheus)
run_packages=(lighttpd)

packages=("${build_packages[@]}" "${run_packages[@]}")
[ "$with_tests" = 1 ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: run this script as root (or install them with apt-get) and try again" >&2
    exit 1
  fi
  # Samba, lighttpd, PostgreSQL and the like must never start their services here: a running
  # nmbd would announce itself on the real network, and the tests start PostgreSQL servers of
  # their own. A policy-rc.d that refuses every start does that.
  policy=/usr/sbin/policy-rc.d
  placed_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    placed_policy=1
  fi
  trap 'if [ "$placed_policy" = 1 ]; then rm -f "$policy"; fi' EXIT
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser test drives Debian's chromium through playwright-core from the npm registry.
# Debian's nodejs ships without npm; a machine whose Node.js brings its own npm needs neither.
if [ "$with_tests" = 1 ]; then
  if ! command -v npm >/dev/null; then
    [ "$(id -u)" = 0 ] || { echo "setup: npm is missing; run this script as root" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
  fi
  browser="$top/tests/gateway/browser"
  if [ -f "$browser/package-lock.json" ] && [ ! -d "$browser/node_modules/playwright-core" ]; then
    (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi

cmake -S "$top" -B "$build_dir" -G Ninja -DNODULEX_WERROR=ON -DNODULEX_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -- -k 0
