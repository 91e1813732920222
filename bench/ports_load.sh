#!/usr/bin/env bash
# Load and fault check of the view port: waves of concurrent "See" clients and a crowd of silent
# clients on the loopback of a test LAN's scanner namespace while scans keep running. Prints
# what the clients got and the daemon's threads and memory before, at the peak and afterwards.
# Not a test: it asserts nothing about speed, it reports figures.
#
#   bench/ports_load.sh [--build-dir DIR] [--see N] [--silent N] [--waves N]
#
# Needs root (network namespaces) and a built tree (cmake --build DIR): nodulexd in DIR/bin and
# the client program in DIR/bench.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build see=500 silent=100 waves=10
while (($#)); do
    case $1 in
        --build-dir) build=$2; shift 2 ;;
        --see) see=$2; shift 2 ;;
        --silent) silent=$2; shift 2 ;;
        --waves) waves=$2; shift 2 ;;
        *) echo "usage: ports_load.sh [--build-dir DIR] [--see N] [--silent N] [--waves N]" >&2; exit 2 ;;
    esac
done
[[ $EUID == 0 ]] || { echo "ports_load.sh: needs root (network namespaces)" >&2; exit 1; }
build=$(cd "$build" 2>/dev/null && pwd) || { echo "ports_load.sh: no build directory" >&2; exit 1; }
daemon_bin=$build/bin/nodulexd
client_bin=$build/bench/ports_load_client
for program in "$daemon_bin" "$client_bin"; do
    [[ -x $program ]] || { echo "ports_load.sh: no $program; build first" >&2; exit 1; }
done

readonly VIEW_PORT=17651 CONFIG_PORT=17650 RUN_PW=run-load SEE_PW=see-load
lan=$top/tests/lan/lan.sh prefix=nxl$$
work=$(mktemp -d /tmp/nodulex-ports-load-XXXXXX)
pid=''
cleanup() {
    if [[ -n $pid ]]; then
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    bash "$lan" down "$prefix"
    rm -rf -- "$work"
}
trap cleanup EXIT

bash "$lan" up "$prefix" --hosts 20 2>/dev/null
# shellcheck disable=SC1090
. "/tmp/nodulex-lan-$prefix/lan.env"

# The daemon scans its own subnet whole (a scan of about two seconds) and is asked to scan
# again all along, so results are published while the clients fetch them.
dir=$work/daemon
mkdir "$dir"
printf 'put-load\nget-load\n%s\n%s\n' "$RUN_PW" "$SEE_PW" >"$dir/Nodulex.pwd"
printf 'NodulexC %s/tcp\nNodulexV %s/tcp\n' "$CONFIG_PORT" "$VIEW_PORT" >"$dir/services"
IFS=. read -r a b c d <<<"$SCAN_IP"
printf '[Nodulex]\nNumIPaddr = 01000000\nAddrInfoIP = %02x%02x%02x%02x\n' "$a" "$b" "$c" "$d" \
    >"$dir/NODULEX.INI"
cp "$build/bin/oui.lst" "$dir/" 2>/dev/null || true

(cd "$dir" && exec ip netns exec "$SCAN_NS" "$daemon_bin") </dev/null >"$work/daemon.out" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
    grep -q "Scan ended" "$work/daemon.out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
grep -q "Scan ended" "$work/daemon.out" || { cat "$work/daemon.out"; exit 1; }

figures() { awk '/^Threads:/ {t=$2} /^VmRSS:/ {r=$2} END {print t, r}' "/proc/$pid/status"; }
read -r idle_threads idle_rss < <(figures)
scans_before=$(grep -c "Scan ended" "$work/daemon.out")

echo "ports_load: $see See clients x $waves waves, $silent silent clients, view port on the loopback of $SCAN_NS"
echo "idle:   $idle_threads daemon threads, $idle_rss kB resident"
status=0
ip netns exec "$SCAN_NS" "$client_bin" --port "$VIEW_PORT" --see "$see" \
    --silent "$silent" --waves "$waves" --see-password "$SEE_PW" --run-password "$RUN_PW" \
    --work-dir "$dir" --daemon-pid "$pid" || status=$?

# The connection threads end with their clients; give the last ones a moment.
for _ in $(seq 1 100); do
    read -r threads rss < <(figures)
    ((threads <= idle_threads)) && break
    sleep 0.1
done
sleep 1
read -r threads rss < <(figures)
scans=$(($(grep -c "Scan ended" "$work/daemon.out") - scans_before))
echo "after:  $threads daemon threads, $rss kB resident ($((rss - idle_rss)) kB above idle); $scans scans completed during the load"
if ((status != 0)); then
    echo "ports_load: some clients did not get what they should (see above)" >&2
fi
exit "$status"
