#!/usr/bin/env bash
# Serves the web gateway with lighttpd in the foreground: the start page at / and NX_View.cgi at
# /cgi-bin/NX_View.cgi. Lays out WORKDIR first: htdocs/ with the start page, cgi-bin/ with the
# built program, oui.lst and oui-blocks.lst, and lighttpd.conf.
#
#   tools/serve-gateway.sh PORT BIND WORKDIR [--bin DIR] [--cgi-netns NS]
#     --bin DIR        where NX_View.cgi and oui.lst were built (default: build/bin)
#     --cgi-netns NS   run the program in network namespace NS (needs root): the page is served
#                      here, and the program reaches a daemon that lives in NS
#
# Put it in the background yourself, in whichever namespace it should listen in, and end it by
# its process id (lighttpd takes over this script's process).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: $0 PORT BIND WORKDIR [--bin DIR] [--cgi-netns NS]" >&2
  exit 2
}
[ $# -ge 3 ] || usage
port=$1 bind=$2 work=$3
shift 3
bin="$top/build/bin"
cgi_netns=
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) [ $# -ge 2 ] || usage; bin=$2; shift ;;
    --cgi-netns) [ $# -ge 2 ] || usage; cgi_netns=$2; shift ;;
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

echo "serve-gateway: http://$bind:$port/ (program in $work/cgi-bin)" >&2
exec lighttpd -D -f "$work/lighttpd.conf"
