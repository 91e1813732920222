#!/usr/bin/env bash
# Remakes the seeds in fuzz/corpus/ from real traffic and real files: a test LAN of its own
# (tests/lan/lan.sh, with nmbd peers), nodulexd scanning it, the gateway fetching from it, and
# the kernel and nmbd answering the daemon's requests there (fuzz/capture_traffic.py). Nothing
# is sent outside that LAN's namespaces, which are removed at the end. Needs root and python3.
#
#   fuzz/capture_seeds.sh [--build-dir DIR]
#
# Seeds named made-* are small edits of the real ones, for the cases real traffic rarely
# shows (CR LF files, full-length and over-long fields). Files named regression-* are never
# touched: they keep the inputs of faults found by fuzzing.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift ;;
    *) echo "usage: $0 [--build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" = 0 ] || { echo "capture_seeds: needs root for the test LAN" >&2; exit 1; }
command -v python3 >/dev/null || { echo "capture_seeds: needs python3" >&2; exit 1; }

prefix=nxseed
lan="$top/tests/lan/lan.sh"
corpus="$top/fuzz/corpus"
work=$(mktemp -d /tmp/nodulex-seeds.XXXXXX)
daemon_pid=

cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  bash "$lan" down "$prefix" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DNODULEX_FUZZ=ON -DNODULEX_TESTS=OFF \
    >/dev/null
fi
cmake --build "$build" --target nodulexd nx_view_cgi nodulexctl oui_lst >/dev/null  # oui-blocks.lst too

# The daemon's folder: the demo's files, with the NetBIOS search switched on so that the first
# report has its NetBIOS column.
daemon_dir="$work/daemon"
mkdir -p "$daemon_dir"
cp "$build/bin/oui.lst" "$top/data/services" "$top/data/NodulexP.cmd" "$daemon_dir/"
printf 'put-demo\nget-demo\nrun-demo\nsee-demo\n' >"$daemon_dir/Nodulex.pwd"
chmod 600 "$daemon_dir/Nodulex.pwd"
sed -e 's/^NBactive = 00/NBactive = 01/' -e 's/^NBinterface = 00/NBinterface = 01/' \
    -e 's/^NBnumInt = .*/NBnumInt = 0100000000000000/' -e 's/^useOthD = 00/useOthD = 01/' \
    "$top/data/demo/NODULEX.INI" >"$daemon_dir/NODULEX.INI"

bash "$lan" up "$prefix" --hosts 10 --netbios
(cd "$daemon_dir" && exec ip netns exec "$prefix-scan" "$build/bin/nodulexd" \
   </dev/null >"$daemon_dir/nodulexd.out" 2>&1) &
daemon_pid=$!
for _ in $(seq 1 120); do
  grep -q "Scan ended" "$daemon_dir/nodulexd.out" 2>/dev/null && break
  sleep 0.5
done
grep -q "Scan ended" "$daemon_dir/nodulexd.out" || { echo "capture_seeds: no scan" >&2; exit 1; }

traffic="$work/traffic"
cp "$build/bin/oui.lst" "$build/bin/oui-blocks.lst" "$work/"
mkdir -p "$traffic"
cp "$build/bin/oui.lst" "$traffic/"
ip netns exec "$prefix-scan" python3 "$top/fuzz/capture_traffic.py" "$traffic" \
  "$build/bin/NX_View.cgi" "$top/data/demo/NODULEX.INI"
# SMB sessions with the scanner, as its kernel's TCP table shows them: two hosts connect to a
# listener on port 445 and one to port 139 (the second connection of a host is counted once).
ip netns exec "$prefix-scan" python3 -c '
import socket, sys, time
listeners = []
for port in (445, 139):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("10.77.0.2", port)); s.listen(8); listeners.append(s)
sys.stdout.write("ready\n"); sys.stdout.flush()
time.sleep(6)' >"$work/listener.out" &
listener_pid=$!
for _ in $(seq 1 50); do
  grep -q ready "$work/listener.out" 2>/dev/null && break
  sleep 0.1
done
for host_port in h1:445 h1:445 h2:445 h3:139; do
  ip netns exec "$prefix-${host_port%:*}" python3 -c '
import socket, sys, time
s = socket.create_connection(("10.77.0.2", int(sys.argv[1])))
time.sleep(4)' "${host_port#*:}" &
done
sleep 1
ip netns exec "$prefix-scan" cat /proc/net/tcp >"$work/proc-net-tcp"
wait "$listener_pid"

state="/tmp/nodulex-lan-$prefix"
cp "$state/nmbd/$prefix-h1/smb.conf" "$work/peer-server.conf"
cp "$state/nmbd/$prefix-h7/smb.conf" "$work/peer-domain-master.conf"
cp "/etc/netns/$prefix-scan/samba/smb.conf" "$work/scanner.conf"
reports=("$daemon_dir"/Nodulex-*.Log)  # one per scan; the first one has the NetBIOS column
cp "${reports[0]}" "$work/report-netbios.Log"

# The data bytes of a chunk stream.
unchunk() {
  python3 -c 'import sys
d = open(sys.argv[1], "rb").read()
out = b"".join(d[i + 1:i + 513] for i in range(0, len(d), 513))
sys.stdout.buffer.write(out)' "$1"
}
unchunk "$traffic/view-see-after-put-daemon.bin" >"$work/report-after-put.Log"
unchunk "$traffic/config-get-daemon.bin" >"$work/daemon-sent-settings.ini"
# The same settings in the readable form, as nodulexctl prints them.
(cd "$daemon_dir" && ip netns exec "$prefix-scan" "$build/bin/nodulexctl" \
   --password-file Nodulex.pwd get) >"$work/daemon-get.txt"

# Every seed is made afresh; the inputs of faults found by fuzzing stay.
mkdir -p "$corpus"
find "$corpus" -mindepth 2 -maxdepth 2 -type f ! -name 'regression-*' -delete

seed() {  # target name: writes standard input as a seed
  mkdir -p "$corpus/$1"
  cat >"$corpus/$1/$2"
}
crlf() { sed 's/$/\r/'; }

# Command blocks: as the gateway sent them, then the password the port expects.
t=command_block
{ cat "$traffic/view-0-gateway.bin"; printf 'run-demo'; } | seed $t gateway-run-accepted
{ cat "$traffic/view-1-gateway.bin"; printf 'see-demo'; } | seed $t gateway-see-accepted
{ cat "$traffic/view-1-gateway.bin"; printf 'see-dem0'; } | seed $t gateway-see-other-password
{ printf 'Put0123456789abcdef\0'; printf '0123456789abcdef'; } | seed $t made-put-full-password
{ printf 'Getget-demo\0\0\0\0\0\0\0\0\0'; printf 'get-demo-is-too-long'; } | seed $t made-over-long-password

# Chunk streams: a control byte (piece size, how the stream ends), then the stream received.
t=chunk_stream
{ printf '\x38'; cat "$traffic/view-1-daemon.bin"; } | seed $t see-result-in-505-byte-pieces
{ printf '\x00'; cat "$traffic/view-1-daemon.bin"; } | seed $t see-result-in-1-byte-pieces
{ printf '\x3f'; cat "$traffic/view-see-after-put-daemon.bin"; } | seed $t see-after-put-in-568-byte-pieces
{ printf '\x4e'; cat "$traffic/config-get-daemon.bin"; } | seed $t get-settings-then-wait-runs-out
{ printf '\xce'; cat "$traffic/config-get-daemon.bin"; } | seed $t get-settings-then-read-fails
{ printf '\xb8'; head -c 600 "$traffic/view-1-daemon.bin"; } | seed $t see-result-cut-then-wait-fails
{ printf '\x38'; cat "$traffic/view-0-daemon.bin"; } | seed $t run-answers-nothing

# Profiles, and the settings loader over them.
for t in profile settings; do
  seed $t demo-NODULEX.INI <"$top/data/demo/NODULEX.INI"
  seed $t daemon-sent-settings.ini <"$work/daemon-sent-settings.ini"
  { cat "$top/data/demo/NODULEX.INI"; echo "WinPos = 64000000c80000002003000058020000"; } |
    seed $t made-with-window-position.ini
done
{ echo "; edited by hand"; crlf <"$top/data/demo/NODULEX.INI"; printf '\r\n# other programs\r\n[Other]\r\nKey = \r\n'; } |
  seed profile made-crlf-comments-two-applications.ini
{
  echo "[Nodulex]"
  echo "Interval = ffffffff"
  echo "PingTO = 00000080"
  echo "ArpTO = 10000000"
  echo "TcpBeuiTO = 00000000"
  echo "NumPing = 09000000"
  echo "NumIPaddr = ffffffff"
  echo "NumIPinterval = 0400000000000080ffffffff0300000000000000000000000000000000000000"
  printf 'HTMLpath = %s\n' "$(printf '61%.0s' $(seq 1 260))"
} | seed settings made-every-value-out-of-range.ini

# Settings in the readable form: nodulexctl's, every kind of line, and refused lines.
t=settings_text
seed $t daemon-get.txt <"$work/daemon-get.txt"
printf '%s\r\n' 'AutoRun = yes' 'Interval = 60' 'ArpTO = 90' 'PingTO = 10' 'TcpBeuiTO = 50' \
  'HTMLpath = " /srv/www/a \"b\"\\c\x01"' 'TEXTpath =' 'NBactive = yes' 'NBinterface = no' \
  'netbios-interfaces = 7 0' 'ping = 10.0.0.0/24' 'ping = 10.1.0.4/31' 'ping = 10.2.0.9' \
  'interface = 192.168.1.5 10-20 192.168.1.30-192.168.1.40 7' 'interface = 10.0.0.1' |
  seed $t made-every-line-kind.txt
printf '%s\n' 'ArpTO = 7' 'AutoRun = maybe' 'ping = 10.0.0.9-10.0.0.1' 'ping = 10.0.0.5/24' \
  'interface = 10.0.0.1 0-5 1-2 3-4 5-6' 'netbios-interfaces = 1 1 8' 'HTMLpath = "open' \
  'Colour = red' 'just words' 'ArpTO = 9' | seed $t made-refused-lines.txt

# Password files.
t=password_file
printf 'put-demo\nget-demo\nrun-demo\nsee-demo\n' | seed $t demo-Nodulex.pwd
printf 'put-demo\nget-demo\nrun-demo\nsee-demo\n' | crlf | seed $t made-crlf.pwd
printf '0123456789abcdef\n0123456789abcdef\r\nrun\nsee' | seed $t made-sixteen-characters.pwd
printf 'a-password-of-twenty\nget\n' | seed $t made-over-long-line.pwd

# The manufacturer list: slices of the generated oui.lst.
t=oui_list
head -40 "$work/oui.lst" | seed $t head-of-oui.lst
grep -E -A3 '^(0000-0c|0003-93|001b-21|0050-56|00e0-4c|3c5a-b4) ' "$work/oui.lst" | grep -v '^--$' |
  seed $t test-lan-vendors
tail -30 "$work/oui.lst" | seed $t tail-of-oui.lst
grep -E -A3 '^(0000-0c|0003-93) ' "$work/oui.lst" | grep -v '^--$' | crlf | seed $t made-crlf
{ head -3 "$work/oui.lst"; printf '0000-03 %0200d\n' 0; tail -3 "$work/oui.lst"; } |
  seed $t made-line-over-127-characters
# With a block list after the marker line: the registry's own prefixes and some of their
# 28-bit, 36-bit and IAB blocks, then lines the block loader must skip.
{
  grep -E '^(0050-c2|2085-93|70b3-d5|8c59-3c) ' "$work/oui.lst"
  printf '%%%%oui-blocks.lst\n'
  for key in 0050-c27 2085-93 70b3-d54 8c59-3c; do grep -m 4 "^$key" "$work/oui-blocks.lst"; done
} | seed $t registry-blocks
{
  grep -E '^(2085-93|70b3-d5) ' "$work/oui.lst"
  printf '%%%%oui-blocks.lst\n'
  grep -E '^(2085-93b|70b3-d54d-0) ' "$work/oui-blocks.lst" | crlf
  printf '2085-93B Upper\n2085-93b0 Odd\n2085-93b \n70b3-d54d-0\tTab\n2085-93c %%0200d\n' 0
} | seed $t made-blocks-malformed

# Result files: the daemon's reports as the clients fetch them.
for t in text_report result_file result_model; do
  seed $t report-netbios.Log <"$work/report-netbios.Log"
  seed $t report-after-put.Log <"$work/report-after-put.Log"
done
{
  head -1 "$work/report-netbios.Log"
  printf 'Network(s) - %0250d\r\n' 0
  sed -n '3,6p' "$work/report-netbios.Log"
  printf '10.77.0.99      0000-0c4d-0063 LONGROW          %0100d\r\n' 0
  printf '10.77.0.98\r0000-0c4d-0062\n'
} | seed result_file made-lines-over-the-limits.Log

# Gateway requests: control byte, REQUEST_METHOD, CONTENT_TYPE, CONTENT_LENGTH and body (each
# ended by a NUL byte), then the result file the daemon sent.
t=gateway_request
form=application/x-www-form-urlencoded
run_body=$(cat "$traffic/gateway-body-run.txt")
view_body=$(cat "$traffic/gateway-body-view.txt")
request() {  # control method length body
  printf '%b%s\0%s\0%s\0%s\0' "$1" "$2" "$form" "$3" "$4"
}
{ request '\x1f' POST ${#run_body} "$run_body"; cat "$work/report-netbios.Log"; } | seed $t run-and-view
{ request '\x0f' POST ${#view_body} "$view_body"; cat "$work/report-after-put.Log"; } | seed $t view
{ request '\x2f' POST ${#view_body} "$view_body"; } | seed $t view-connect-fails
{ request '\x4f' POST ${#view_body} "$view_body"; } | seed $t view-receive-fails
{ request '\x17' POST ${#run_body} "$run_body"; } | seed $t run-address-unresolved
{ request '\x0f' GET ${#view_body} "$view_body"; } | seed $t get-method
{ request '\x0b' POST 0 "$view_body"; } | seed $t no-content-length
escaped='ParmIP=10.77.0.2&ParmPort=+7651&ParmViewPass=s%65e-d%6fmo%&ParmRunPass=%3C%22&Button=Run'
{ request '\x1f' POST 200 "$escaped"; cat "$work/report-after-put.Log"; } | seed $t made-escaped-values

# Datagrams as they came in.
for f in "$traffic"/icmp-*.bin; do seed icmp_reply "$(basename "$f" .bin)" <"$f"; done
for f in "$traffic"/netlink-*.bin; do seed neighbour_reply "$(basename "$f" .bin)" <"$f"; done
# ARP packets as the capture receives them, and edits of the first reply for what a sweep
# rarely meets: an announcement (operation 1, target address its own), a cut packet.
for f in "$traffic"/arp-*.bin; do seed arp_frame "$(basename "$f" .bin)" <"$f"; done
replies=("$traffic"/arp-*.bin)
[ -f "${replies[0]}" ] || { echo "capture_seeds: no ARP reply came in" >&2; exit 1; }
reply=${replies[0]}
python3 -c 'import sys
p = bytearray(open(sys.argv[1], "rb").read())
p[6:8] = b"\0\1"
p[18:24] = bytes(6)
p[24:28] = p[14:18]
sys.stdout.buffer.write(p)' "$reply" | seed arp_frame made-announcement
head -c 20 "$reply" | seed arp_frame made-cut-in-the-sender
for f in "$traffic"/nbns-query-*.bin; do seed name_query "$(basename "$f" .bin)" <"$f"; done
for f in "$traffic"/nbns-status-*.bin; do seed node_status "$(basename "$f" .bin)" <"$f"; done

# The kernel's TCP table with sessions on ports 139 and 445.
seed tcp_table scanner-proc-net-tcp <"$work/proc-net-tcp"
head -1 "$work/proc-net-tcp" | seed tcp_table made-header-only

# Services files and SMB configurations.
seed services data-services <"$top/data/services"
# The gateway's list of allowed daemons: the shipped sample, in effect, and both entry forms.
sed 's/^#127/127/' "$top/data/NX_View.allow" | seed allowed_daemons data-sample
printf '# office
10.0.0.5 7651
192.0.2.7:65535 # lab

' | seed allowed_daemons made-both-forms
head -60 /etc/services | seed services system-services-head
seed smb_config test-lan-peer-server.conf <"$work/peer-server.conf"
seed smb_config test-lan-peer-domain-master.conf <"$work/peer-domain-master.conf"
seed smb_config test-lan-scanner.conf <"$work/scanner.conf"
if [ -f /etc/samba/smb.conf ]; then
  seed smb_config debian-default-smb.conf </etc/samba/smb.conf
fi

echo "capture_seeds: seeds written to $corpus"
