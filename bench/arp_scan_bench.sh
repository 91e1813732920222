#!/usr/bin/env bash
# ARP sweep of a /24 with 250 live hosts: nodulexd's ARP phase (ArpTO 6 and 3 ms) against
# `arp-scan --localnet` and `nmap -sn`, all in the scanner namespace of one test LAN.
# Prints each tool's wall time and its ratio to the daemon, which hosts and MACs each found,
# the daemon's scan against its floor of one ArpTO per silent address, and its resident memory.
# (bench/sweep_bench.sh sets the daemon's modes against the peers.)
#
#   bench/arp_scan_bench.sh [--build-dir DIR]   (as root; DIR defaults to build, a built tree:
#                                                 nodulexd and oui.lst in bin/, the helpers
#                                                 in bench/)
#
# Run by hand, not by CTest: the figures depend on the machine and its load. Exits 1 when the
# daemon missed a host or reported a wrong MAC; timings never change the exit status.
set -euo pipefail

BENCH_NAME=arp_scan_bench
# shellcheck source=bench/bench_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

build=$BENCH_ROOT/build
readonly HOSTS=250
readonly ARP_WAITS=(6 3)    # ms: the default, and the smallest the daemon accepts
readonly IDLE_SETTLE_S=1    # after "Scan ended", before the idle memory is read
readonly PASSES=3           # daemon scans and bare sweeps per ArpTO; the fastest of each counts

while (($#)); do
    case $1 in
        --build-dir)
            (($# >= 2)) || die "--build-dir needs a directory"
            build=$2
            shift 2
            ;;
        -h | --help)
            sed -n '2,12p' "$0"
            exit 0
            ;;
        *) die "unknown argument '$1' (usage: arp_scan_bench.sh [--build-dir DIR])" ;;
    esac
done
[[ $EUID == 0 ]] || die "must run as root (network namespaces, raw sockets)"
# The profile writer, the resolver timer and the bare sweep.
bench_setup_build "$build" make_profile reverse_lookup_time arp_probe_time
for tool in arp-scan nmap; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done

prefix=nxbench$$
work=$(mktemp -d /tmp/nodulex-bench-XXXXXX)
cleanup() {
    local rc=$?
    trap - EXIT
    bench_cleanup
    bash "$BENCH_LAN" down "$prefix" || true
    rm -rf -- "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
bash "$BENCH_LAN" up "$prefix" --hosts "$HOSTS"
# shellcheck source=/dev/null
. "/tmp/nodulex-lan-$prefix/lan.env"

# What an ARP sweep of subnet A must find: every host and the router, as "ip mac".
expected=$work/expected.txt
awk -F'\t' '$5 == "A" { print $2, $3 }' "$STATE_DIR/hosts.tsv" | sort -V >"$expected"
expected_count=$(wc -l <"$expected")
mask_bits=${SUBNET_A#*/}
probed=$(((1 << (32 - mask_bits)) - 2)) # the daemon's default range: host numbers 1 .. all-ones - 1
silent=$((probed - expected_count))     # addresses that take their whole ArpTO (the scanner's own too)
DAEMON_ARGS=() # the daemon as specified: one address at a time

declare -A wall found matched extra missing scan bare sending idle_kb peak_kb hwm_kb
tools=()
# Keeps a tool's wall time and the worst of what its runs found.
record() { # tool wall-us found-file...
    local t=$1
    tools+=("$t")
    wall[$t]=$2
    shift 2
    worst_of "$expected" "$@"
    found[$t]=$WORST_FOUND matched[$t]=$WORST_MATCHED extra[$t]=$WORST_EXTRA missing[$t]=$ALL_MISSING
}

# Each ArpTO: PASSES daemon scans (the first also gives the idle memory, the second is sampled)
# with a bare sweep after each; the fastest of each kind is kept, the least disturbed by the
# machine's other load.
for ms in "${ARP_WAITS[@]}"; do
    scans=() rows=()
    bare[$ms]=
    for ((pass = 1; pass <= PASSES; pass++)); do
        echo "nodulexd, ArpTO $ms ms, pass $pass of $PASSES ..." >&2
        if ((pass == 2)); then
            SAMPLE_RSS=1 run_daemon "arp$ms-$pass" "$SCAN_IP" "$ms"
            hwm_kb[$ms]=$(status_kb "$daemon_pid" VmHWM)
            peak_kb[$ms]=$PEAK_KB
        else
            run_daemon "arp$ms-$pass" "$SCAN_IP" "$ms"
            if ((pass == 1)); then
                sleep "$IDLE_SETTLE_S"
                idle_kb[$ms]=$(status_kb "$daemon_pid" VmRSS)
            fi
        fi
        stop_daemon
        scans+=("$SCAN_US")
        report_rows "$LOG" 1 >"$DIR/arp-rows.txt"
        rows+=("$DIR/arp-rows.txt")

        flush_neighbours
        read -r took sent _ _ < <(in_scan "$helpers/arp_probe_time" "$SCAN_IF" "${SUBNET_A%/*}" \
            "$mask_bits" "$ms") || die "the bare sweep failed"
        if [[ -z ${bare[$ms]} ]] || ((took < bare[$ms])); then
            bare[$ms]=$took sending[$ms]=$sent
        fi
    done
    scan[$ms]=$(min "${scans[@]}")
    record "nodulexd ArpTO $ms ms" "${scan[$ms]}" "${rows[@]}"
done

run_peer "arp-scan --localnet" parse_arp_scan arp-scan --localnet -I "$SCAN_IF"
record "arp-scan --localnet" "$WALL_US" "${FOUND_FILES[@]}"
run_peer "nmap -sn -n" parse_nmap nmap -sn -n "$SUBNET_A"
record "nmap -sn -n" "$WALL_US" "${FOUND_FILES[@]}"

# The resolver's share of the daemon's scan: one reverse look-up per answering host.
read -r resolver_us _ _ < <(cut -d' ' -f1 "$expected" | in_scan "$helpers/reverse_lookup_time") ||
    die "timing the resolver failed"

# Evaluates an awk expression once per ArpTO, one result a line; the variables are that
# ArpTO's figures (microseconds, kB).
per_wait() { # awk-statements
    local ms
    for ms in "${ARP_WAITS[@]}"; do
        awk -v scan="${scan[$ms]}" -v floor=$((silent * ms * 1000)) -v res="$resolver_us" \
            -v bare="${bare[$ms]}" -v send="${sending[$ms]}" -v n="$probed" \
            -v idle="${idle_kb[$ms]}" -v peak="${peak_kb[$ms]}" -v hwm="${hwm_kb[$ms]}" \
            "BEGIN { $1 }"
    done
}
# One line of a table with a column per ArpTO.
row() { # label awk-statements
    local values
    mapfile -t values < <(per_wait "$2")
    printf '%-46s' "$1"
    printf ' %12s' "${values[@]}"
    echo
}
columns=()
for ms in "${ARP_WAITS[@]}"; do columns+=("ArpTO $ms ms"); done

echo
echo "ARP sweep of $SUBNET_A: $expected_count live hosts ($HOSTS_A hosts and the router); the daemon"
echo "probes $probed addresses. Every tool ran in the scanner namespace of the same test LAN."
echo "Machine: $(nproc) cores, load average $load_at_start at the start."
echo
printf '%-22s %9s %9s %9s %6s' tool "wall (s)" hosts MACs extra
printf ' %14s' "${columns[@]/#/x }"
echo
for t in "${tools[@]}"; do
    printf '%-22s %9s %9s %9s %6s' "$t" "$(awk -v us="${wall[$t]}" 'BEGIN { printf "%.3f", us / 1e6 }')" \
        "${found[$t]}/$expected_count" "${matched[$t]}/$expected_count" "${extra[$t]}"
    for ms in "${ARP_WAITS[@]}"; do
        printf ' %14s' "$(awk -v a="${wall[$t]}" -v b="${scan[$ms]}" 'BEGIN { printf "%.2f", a / b }')"
    done
    echo
done
echo "(each tool ran $PASSES times: the fastest wall time and the worst hosts and MACs are shown. The"
echo " daemon's wall time is its scan, \"Scan started - \" to \"Scan ended\"; a peer's is the whole"
echo " command. x ArpTO N = the tool's wall time / the daemon's with that ArpTO.)"

echo
echo "Daemon scan against its floor of one ArpTO per silent address (an answer ends its wait):"
printf '%-46s' ""
printf ' %12s' "${columns[@]}"
echo
row "scan, \"Scan started - \" to \"Scan ended\"" 'printf "%.3f s\n", scan / 1e6'
row "floor, $silent silent x ArpTO" 'printf "%.3f s\n", floor / 1e6'
row "over the floor, per address" 'printf "%.2f ms\n", (scan - floor) / n / 1000'
row "scan / (floor + resolver)" 'printf "%.3f\n", scan / (floor + res)'
row "  resolver, $expected_count reverse look-ups (run apart)" 'printf "%.3f s\n", res / 1e6'
row "  bare sweep, the same calls alone (fastest)" 'printf "%.3f s\n", bare / 1e6'
row "    of it inside the ARP requests' sends" 'printf "%.3f s\n", send / 1e6'
row "  rest: scan - bare sweep - resolver" 'printf "%.3f s\n", (scan - bare - res) / 1e6'
row "  rest per address" 'printf "%.2f ms\n", (scan - bare - res) / n / 1000'
echo "(on this LAN the kernel hands each ARP broadcast to every host namespace before the send"
echo " returns, and the peers pay that as well; a rest near zero means the daemon adds nothing.)"

echo
echo "Daemon resident memory:"
printf '%-46s' ""
printf ' %12s' "${columns[@]}"
echo
row "VmRSS idle, ${IDLE_SETTLE_S} s after its scan" 'printf "%.1f MiB\n", idle / 1024'
row "VmRSS peak during a scan (every ${BENCH_RSS_SAMPLE_S} s)" 'printf "%.1f MiB\n", peak / 1024'
row "VmHWM, its lifetime peak, after that scan" 'printf "%.1f MiB\n", hwm / 1024'

echo
status=0
for t in "${tools[@]}"; do
    if ((found[$t] == expected_count && matched[$t] == expected_count && extra[$t] == 0)); then
        echo "$t: every host with its MAC"
    else
        echo "$t: missed or wrong MAC: ${missing[$t]:-none}; ${extra[$t]} unexpected"
        [[ $t != nodulexd* ]] || status=1
    fi
done
exit "$status"
