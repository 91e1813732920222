#!/usr/bin/env bash
# The inventory database at its intended size: history_bench fills one with 90 days of 5-minute
# scans of a 250-host LAN (about 6.5 million rows) and times a 2048-row scan's write, a MAC's
# history and the changes of the last 24 hours; then nodulexd scans a 250-host test LAN three
# times with that database, and its resident memory is read once each scan has been written.
#
#   bench/history_bench.sh [--build-dir DIR] [--keep FILE]   (as root; DIR defaults to build;
#                                                           --keep leaves the database in FILE)
#
# Run by hand, not by CTest: the figures depend on the machine and its load; about three minutes.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
lan=$root/tests/lan/lan.sh
build=$root/build
keep=
readonly HOSTS=250 ARP_WAIT_MS=6 RUNS=3 SITE=bench
readonly SCAN_TIMEOUT_S=120 WRITE_TIMEOUT_S=60
readonly CONFIG_PORT=17650 VIEW_PORT=17651

readonly BENCH_NAME=history_bench
# shellcheck source=bench/bench_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

while (($#)); do
    case $1 in
        --build-dir)
            (($# >= 2)) || die "--build-dir needs a directory"
            build=$2
            shift 2
            ;;
        --keep)
            (($# >= 2)) || die "--keep needs a file"
            keep=$2
            shift 2
            ;;
        -h | --help)
            sed -n '2,10p' "$0"
            exit 0
            ;;
        *) die "unknown argument '$1' (usage: history_bench.sh [--build-dir DIR] [--keep FILE])" ;;
    esac
done
build=$(cd "$build" 2>/dev/null && pwd) || die "no build directory $build"
bin=$build/bin
[[ $EUID == 0 ]] || die "must run as root (network namespaces, raw sockets)"
[[ -x $bin/nodulexd && -f $bin/oui.lst ]] || die "no nodulexd and oui.lst in $bin (build first)"
for helper in history_bench make_profile; do
    [[ -x $build/bench/$helper ]] || die "no $build/bench/$helper (build first: cmake --build $build)"
done
command -v sqlite3 >/dev/null || die "sqlite3 is not installed (apt-get install sqlite3)"

prefix=nxhist$$
work=$(mktemp -d /tmp/nodulex-bench-XXXXXX)
daemon_pid=
cleanup() {
    local rc=$?
    trap - EXIT
    if [[ -n $daemon_pid ]]; then
        kill -KILL "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    bash "$lan" down "$prefix" || true
    if [[ -n $keep && -f $work/Nodulex.db ]]; then
        mv -f -- "$work/Nodulex.db" "$keep"
    fi
    rm -rf -- "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
db=$work/Nodulex.db
if [[ -n $keep && -f $keep ]]; then
    cp -- "$keep" "$db"
fi
"$build/bench/history_bench" "$db"

bash "$lan" up "$prefix" --hosts "$HOSTS"
# shellcheck source=/dev/null
. "/tmp/nodulex-lan-$prefix/lan.env"
dir=$work/daemon
mkdir -p "$dir"
printf 'put\nget\nrun\nsee\n' >"$dir/Nodulex.pwd"
chmod 600 "$dir/Nodulex.pwd"
printf 'NodulexC %d/tcp\nNodulexV %d/tcp\n' $CONFIG_PORT $VIEW_PORT >"$dir/services"
cp "$bin/oui.lst" "$dir/"
"$build/bench/make_profile" "$dir/NODULEX.INI" "$SCAN_IP" "$ARP_WAIT_MS"

# The newest scan's number: the daemon's pruning after each write lowers the count.
newest() { sqlite3 -readonly "$db" 'SELECT MAX(id) FROM scans'; }
rss_max=0 hwm_max=0
for ((run = 1; run <= RUNS; run++)); do
    before=$(newest)
    console=$dir/console-$run.txt
    # ip(8) execs the daemon, so $! is the daemon's PID.
    (cd "$dir" && exec ip netns exec "$SCAN_NS" "$bin/nodulexd" --database "$db" --site "$SITE" \
        </dev/null >"$console" 2>&1) &
    daemon_pid=$!
    deadline=$((SECONDS + SCAN_TIMEOUT_S))
    until grep -q '^Scan ended$' "$console" 2>/dev/null; do
        kill -0 "$daemon_pid" 2>/dev/null || die "nodulexd ended early: $(cat "$console")"
        ((SECONDS < deadline)) || die "no scan ended within $SCAN_TIMEOUT_S s"
        sleep 0.1
    done
    deadline=$((SECONDS + WRITE_TIMEOUT_S))
    until (($(newest) > before)); do
        ((SECONDS < deadline)) || die "the scan was not written within $WRITE_TIMEOUT_S s: $(cat "$work/Nodulex-history.log" 2>/dev/null)"
        sleep 0.1
    done
    sleep 1
    rss=$(status_kb "$daemon_pid" VmRSS)
    hwm=$(status_kb "$daemon_pid" VmHWM)
    echo "nodulexd run $run: scan written; VmRSS $((rss / 1024)).$((rss % 1024 * 10 / 1024)) MiB," \
        "VmHWM $((hwm / 1024)).$((hwm % 1024 * 10 / 1024)) MiB"
    ((rss <= rss_max)) || rss_max=$rss
    ((hwm <= hwm_max)) || hwm_max=$hwm
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
    daemon_pid=
done
[[ ! -s $dir/Nodulex-history.log ]] || echo "history log: $(cat "$dir/Nodulex-history.log")"
echo "nodulexd with the database: VmRSS at most $((rss_max / 1024)).$((rss_max % 1024 * 10 / 1024)) MiB," \
    "VmHWM at most $((hwm_max / 1024)).$((hwm_max % 1024 * 10 / 1024)) MiB"
