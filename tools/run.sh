#!/usr/bin/env bash
# Sets up and builds Nodulex, then shows it at work: a small demo LAN is built in network
# namespaces of its own (nothing touches this machine's real interfaces), nodulexd scans it, and
# the reports appear in demo-run/.
#
#   tools/run.sh          set up, build, start the demo (needs root for the namespaces)
#   tools/run.sh --stop   stop the demo daemon and remove the demo LAN
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
work="$top/demo-run"
prefix=nodulex-demo
lan="$top/tests/lan/lan.sh"

stop_demo() {
  for pidfile in "$work/lighttpd.pid" "$work/nodulexd.pid"; do
    if [ -f "$pidfile" ]; then
      kill "$(cat "$pidfile")" 2>/dev/null || true
      rm -f "$pidfile"
    fi
  done
  bash "$lan" down "$prefix" 2>/dev/null || true
}

if [ "${1:-}" = "--stop" ]; then
  stop_demo
  echo "Demo stopped; its reports stay in $work."
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "run: the demo builds network namespaces and needs root (sudo bash tools/run.sh)" >&2
  exit 1
fi

"$top/tools/setup.sh"
stop_demo

bash "$lan" up "$prefix" --hosts 20
mkdir -p "$work"
cp "$top/data/demo/NODULEX.INI" "$top/build/bin/oui.lst" "$top/build/bin/oui-blocks.lst" "$work/"
cp "$top/data/services" "$work/services"
printf 'put-demo\nget-demo\nrun-demo\nsee-demo\n' > "$work/Nodulex.pwd"
chmod 600 "$work/Nodulex.pwd"
cp "$top/data/NodulexP.cmd" "$work/NodulexP.cmd"

# The daemon runs in the demo LAN's scanner namespace, where it sees only the demo hosts.
( cd "$work" && exec ip netns exec "$prefix-scan" "$top/build/bin/nodulexd" --window 256 \
    </dev/null >"$work/nodulexd.out" 2>&1 ) &
echo $! > "$work/nodulexd.pid"

# The web pages are served on this machine's loopback; the gateway program itself runs in the
# scanner namespace, where the daemon's view port is. The inventory page reads the daemon's
# history database.
web_port=8080
printf 'database = %s\ntitle = Nodulex demo inventory\n' "$work/Nodulex.db" > "$work/inventory.conf"
bash "$top/tools/serve-gateway.sh" "$web_port" 127.0.0.1 "$work/web" --cgi-netns "$prefix-scan" \
  --inventory "$work/inventory.conf" </dev/null >"$work/lighttpd.out" 2>&1 &
echo $! > "$work/lighttpd.pid"

for _ in $(seq 1 120); do
  grep -q "Scan ended" "$work/nodulexd.out" 2>/dev/null && break
  sleep 0.5
done

echo
cat "$work/nodulexd.out"
echo
latest=$(ls -t "$work"/Nodulex-*.Log 2>/dev/null | head -1 || true)
if [ -n "$latest" ]; then
  cat "$latest"
fi
# The commands below are printed to be pasted as they stand: as root, or through sudo when the
# demo was started so.
as_root=
if [ -n "${SUDO_USER:-}" ]; then
  as_root="sudo "
fi
demo_ctl="${as_root}bash $(printf '%q' "$top/tools/demo-ctl.sh")"
cat <<MSG

nodulexd is scanning the demo LAN (20 hosts on 10.77.0.0/24, 3 behind a router on
10.78.0.0/24) every 5 minutes. Its reports are in $work:
  Nodulex-*.Log   one text report per scan (what the viewer and the web page fetch)
  Nodulex.Log     every scan appended
  Nodulex.htm     the HTML report, Nodulex.txt the text report
  Nodulex.db      the inventory history, which the inventory page shows
  nodulexd.out    the daemon's console
Demo passwords: Put put-demo, Get get-demo, Run run-demo, See see-demo (in Nodulex.pwd).

The daemon listens only inside the demo's network namespace ($prefix-scan): its ports
7650 and 7651 are not reachable from this machine's own 127.0.0.1. nodulexctl runs in there
with the demo's passwords and history through tools/demo-ctl.sh:
  $demo_ctl see                   the newest report
  $demo_ctl run --wait            a new scan, waited for
  $demo_ctl hosts                 every host the history knows
  $demo_ctl changes --since 1h    what changed in the last hour
  $demo_ctl get                   the daemon's settings
  $demo_ctl --help                every command

Web page: http://127.0.0.1:$web_port/  The page's program runs inside the demo's namespace,
beside the daemon, so in its form give daemon address 127.0.0.1, port 7651, VIEW password
see-demo, RUN password run-demo.
Inventory page: http://127.0.0.1:$web_port/inventory/  (the history in Nodulex.db)
Stop it with: ${as_root}bash $(printf '%q' "$top/tools/run.sh") --stop
MSG
