#!/usr/bin/env bash
# Multicast DNS on a /24 of 250 live hosts, 50 of which (hosts 3, 6, ... 150, none with a
# reverse name) run an avahi-daemon responder with one service: how many names and services
# the scan's exchange finds, and how much longer a scan takes with it than with --no-mdns.
#
#   bench/mdns_bench.sh [--build-dir DIR] [--passes N]     (as root; 3 passes)
#
# Prints the names and services found (target 50/50), the exchange's own time, and the fastest
# scan of each mode (target: with mDNS at most 0.5 s longer). Exits 1 when a responder's name
# is missing or a host without one has one; timings never change the exit status.
set -euo pipefail

BENCH_NAME=mdns_bench
# shellcheck source=bench/bench_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

readonly HOSTS=250 RESPONDERS=50 ARP_WAIT_MS=6 TARGET_US=500000
readonly WINDOW_ARGS=(--window 256 --rate 20000)

build=$BENCH_ROOT/build
PASSES=3
while (($#)); do
    case $1 in
        --build-dir) (($# >= 2)) || die "--build-dir needs a directory"; build=$2; shift 2 ;;
        --passes)
            (($# >= 2)) && [[ $2 =~ ^[1-9][0-9]?$ ]] || die "--passes needs a number from 1 to 99"
            PASSES=$2; shift 2 ;;
        -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
        *) die "unknown argument '$1'" ;;
    esac
done
[[ $EUID == 0 ]] || die "must run as root (network namespaces)"
command -v avahi-daemon >/dev/null || die "needs avahi-daemon (apt-get install avahi-daemon)"
bench_setup_build "$build" make_profile mdns_exchange

work=$(mktemp -d /tmp/nodulex-mdns-bench-XXXXXX)
lan_prefix=nxmb$$
responder_pids=()
cleanup() {
    local rc=$? pid
    trap - EXIT
    bench_cleanup
    for pid in "${responder_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    bash "$BENCH_LAN" down "$lan_prefix" || true
    rm -rf -- "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

bash "$BENCH_LAN" up "$lan_prefix" --hosts "$HOSTS"
# shellcheck source=/dev/null
. "/tmp/nodulex-lan-$lan_prefix/lan.env"

echo "starting $RESPONDERS responders ..." >&2
expected=$work/expected.txt
: >"$expected"
for ((k = 3; k <= 3 * RESPONDERS; k += 3)); do
    ip=$(awk -F'\t' -v ns="$lan_prefix-h$k" '$1 == ns { print $2 }' "$STATE_DIR/hosts.tsv")
    mkdir -p "$work/responder$k"
    responder_pids+=("$(bash "$BENCH_ROOT/tests/lan/mdns_responder.sh" start "$lan_prefix-h$k" \
        "$work/responder$k" "device-$k" "_ipp._tcp:631:Printer $k")")
    echo "$ip device-$k.local _ipp._tcp" >>"$expected"
done
sort -V -o "$expected" "$expected"
deadline=$((SECONDS + 60))
for ((k = 3; k <= 3 * RESPONDERS; k += 3)); do
    until grep -q 'successfully established' "$work/responder$k/log" 2>/dev/null; do
        ((SECONDS < deadline)) || die "responder of h$k did not start: $(cat "$work/responder$k/log")"
        sleep 0.1
    done
done

exchange_us=()
status=0
for ((pass = 1; pass <= PASSES; pass++)); do
    in_scan "$helpers/mdns_exchange" "$SCAN_IP" "$STATE_DIR/hosts.tsv" >"$work/exchange.txt"
    read -r us named served asked <"$work/exchange.txt"
    exchange_us+=("$us")
    tail -n +2 "$work/exchange.txt" | sort -V >"$work/found.txt"
    if ! cmp -s "$expected" "$work/found.txt"; then
        echo "pass $pass: found differs from the responders:" >&2
        diff "$expected" "$work/found.txt" >&2 || true
        status=1
    fi
    echo "exchange pass $pass: $named names, $served with services of $asked nameless rows asked, $(seconds "$us") s" >&2
done

BENCH_DISCOVERY_ARGS=(--no-ipv6) # mDNS as the daemon has it, on unless the run turns it off
scan_us() { # daemon-args...
    local scans=() pass
    DAEMON_ARGS=("${WINDOW_ARGS[@]}" --database none "$@")
    for ((pass = 1; pass <= PASSES; pass++)); do
        run_daemon "scan$RANDOM$pass" "$SCAN_IP" "$ARP_WAIT_MS"
        stop_daemon
        scans+=("$SCAN_US")
    done
    min "${scans[@]}"
}
without=$(scan_us --no-mdns)
with=$(scan_us)
growth=$((with - without))

printf '\n%-44s %s\n' "mDNS on $HOSTS hosts, $RESPONDERS responders" "figure"
printf '%-44s %s/%s\n' "names found" "$named" "$RESPONDERS"
printf '%-44s %s/%s\n' "hosts with their service" "$served" "$RESPONDERS"
printf '%-44s %s s\n' "exchange alone (fastest of $PASSES)" "$(seconds "$(min "${exchange_us[@]}")")"
printf '%-44s %s s\n' "scan, ${WINDOW_ARGS[*]} --no-mdns" "$(seconds "$without")"
printf '%-44s %s s\n' "scan, ${WINDOW_ARGS[*]}" "$(seconds "$with")"
printf '%-44s %s s (target <= %s s: %s)\n' "growth" "$(seconds "$growth")" "$(seconds "$TARGET_US")" \
    "$( ((growth <= TARGET_US)) && echo met || echo MISSED)"
exit "$status"
