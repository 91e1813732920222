#!/usr/bin/env bash
# Serves the web gateway with lighttpd in the foreground: the start page at / and NX_View.cgi at
# /cgi-bin/NX_View.cgi, and with --inventory the inventory page at /inventory/NX_Inventory.cgi.
# Lays out WORKDIR first: htdocs/ with the start page, cgi-bin/ with the built program, oui.lst
# and oui-blocks.lst, inventory/ with NX_Inventory.cgi and its configuration, and lighttpd.conf.
#
#   tools/serve-gateway.sh PORT BIND WORKDIR [--bin DIR] [--cgi-netns NS] [--inventory CONF]
#     --bin DIR         where NX_View.cgi and oui.lst were built (default: build/bin)
#     --cgi-netns NS    run the gateway in network namespace NS (needs root): the page is served
#                       here, and the program reaches a daemon that lives in NS
#     --inventory CONF  serve the inventory page too, with CONF as its NX_Inventory.conf (a
#                       relative database name in it is taken from WORKDIR/inventory/)
#
# Put it in the background yourself, in whichever namespace it should listen in, and end it by
# its process id (lighttpd takes over this script's process).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: $0 PORT BIND WORKDIR [--bin DIR] [--cgi-netns NS] [--inventory CONF]" >&2
  exit 2
}
[ $# -ge 3 ] || usage
port=$1 bind=$2 work=$3
shift 3
bin="$top/build/bin"
cgi_netns=
inventory=
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) [ $# -ge 2 ] || usage; bin=$2; shift ;;
    --cgi-netns) [ $# -ge 2 ] || usage; cgi_netns=$2; shift ;;
    --inventory) [ $# -ge 2 ] || usage; inventory=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] || {
  echo "serve-gateway: bad port '$port'" >&2
  exit 2
}
[[ $bind =~ ^[0-9A-Za-z.:-]+$ ]] || { echo "serve-gateway: bad bind address '$bind'" >&2; exit 2; }
[[ -z $cgi_netns || $cgi_netns =~ ^[A-Za-z0-9_.-]+$ ]] || {
  echo "serve-gateway: bad namespace name '$cgi_netns'" >&2
  exit 2
}
for f in NX_View.cgi oui.lst; do
  [ -e "$bin/$f" ] || { echo "serve-gateway: $bin/$f is missing; build first" >&2; exit 1; }
done
if [ -n "$inventory" ]; then
  [ -e "$bin/NX_Inventory.cgi" ] || { echo "serve-gateway: $bin/NX_Inventory.cgi is missing; build first" >&2; exit 1; }
  [ -f "$inventory" ] || { echo "serve-gateway: no configuration file $inventory" >&2; exit 1; }
fi
command -v lighttpd >/dev/null || {
  echo "serve-gateway: lighttpd is not installed (apt-get install lighttpd)" >&2
  exit 1
}

mkdir -p "$work"
work=$(cd "$work" && pwd)
case $work in
  *'"'* | *\\*) echo "serve-gateway: the work dir's name must not hold \" or \\" >&2; exit 2 ;;
esac
mkdir -p "$work/htdocs" "$work/cgi-bin"
cp "$top/data/www/index.html" "$work/htdocs/index.html"
cp "$bin/oui.lst" "$work/cgi-bin/oui.lst"
if [ -e "$bin/oui-blocks.lst" ]; then
  cp "$bin/oui-blocks.lst" "$work/cgi-bin/oui-blocks.lst"
else
  rm -f "$work/cgi-bin/oui-blocks.lst"
fi
rm -f "$work/cgi-bin/NX_View.cgi"
if [ -n "$cgi_netns" ]; then
  # The program stays out of the served tree; a wrapper enters the namespace and keeps the
  # working directory that lighttpd gave it (cgi-bin/, with oui.lst).
  mkdir -p "$work/program"
  cp "$bin/NX_View.cgi" "$work/program/NX_View.cgi"
  printf '#!/bin/sh\nexec ip netns exec %s %s\n' "$cgi_netns" "'$work/program/NX_View.cgi'" \
    > "$work/cgi-bin/NX_View.cgi"
  chmod 755 "$work/cgi-bin/NX_View.cgi"
else
  cp "$bin/NX_View.cgi" "$work/cgi-bin/NX_View.cgi"
fi

cat > "$work/lighttpd.conf" <<CONF
# Written by tools/serve-gateway.sh.
var.nodulex_root = "$work"
server.port = $port
server.bind = "$bind"
include "$top/data/lighttpd/nodulex-gateway.conf"
CONF
if [ -n "$inventory" ]; then
  # Its own directory, which the server only reads: the program and its configuration.
  mkdir -p "$work/inventory"
  cp "$bin/NX_Inventory.cgi" "$work/inventory/NX_Inventory.cgi"
  cp "$inventory" "$work/inventory/NX_Inventory.conf"
  cat >> "$work/lighttpd.conf" <<CONF
var.nodulex_inventory_dir = "$work/inventory"
include "$top/data/lighttpd/nodulex-inventory.conf"
CONF
fi

echo "serve-gateway: http://$bind:$port/ (program in $work/cgi-bin)" >&2
[ -z "$inventory" ] || echo "serve-gateway: http://$bind:$port/inventory/ (program in $work/inventory)" >&2
exec lighttpd -D -f "$work/lighttpd.conf"
