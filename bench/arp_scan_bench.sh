#!/usr/bin/env bash
# ARP sweep of a /24 with 250 live hosts: nodulexd's ARP phase (ArpTO 6 and 3 ms) against
# `arp-scan --localnet` and `nmap -sn`, all in the scanner namespace of one test LAN.
# Prints each tool's wall time and its ratio to the daemon, which hosts and MACs each found,
# the daemon's scan against its floor of one ArpTO per address, and its resident memory.
#
#   bench/arp_scan_bench.sh [--build-dir DIR]   (as root; DIR defaults to build, a built tree:
#                                                 nodulexd and oui.lst in bin/, the helpers
#                                                 in bench/)
#
# Run by hand, not by CTest: the figures depend on the machine and its load. Exits 1 when the
# daemon missed a host or reported a wrong MAC; timings never change the exit status.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
lan=$root/tests/lan/lan.sh
build=$root/build
readonly HOSTS=250
readonly ARP_WAITS=(6 3)    # ms: the default, and the smallest the daemon accepts
readonly RSS_SAMPLE_S=0.05  # between two samples of the daemon's memory during a scan
readonly IDLE_SETTLE_S=1    # after "Scan ended", before the idle memory is read
readonly PASSES=3           # daemon scans and bare sweeps per ArpTO; the fastest of each counts
readonly SCAN_TIMEOUT_S=120 # a scan that takes longer is a failure, not a figure
readonly CONFIG_PORT=17650 VIEW_PORT=17651

die() {
    echo "arp_scan_bench: $*" >&2
    exit 1
}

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
build=$(cd "$build" 2>/dev/null && pwd) || die "no build directory $build"
bin=$build/bin
helpers=$build/bench # the profile writer, the resolver timer and the bare sweep
[[ $EUID == 0 ]] || die "must run as root (network namespaces, raw sockets)"
[[ -x $bin/nodulexd && -f $bin/oui.lst ]] || die "no nodulexd and oui.lst in $bin (build first, or pass --build-dir)"
for helper in make_profile reverse_lookup_time arp_probe_time; do
    [[ -x $helpers/$helper ]] || die "no $helpers/$helper (build first: cmake --build $build)"
done
for tool in arp-scan nmap; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done

now_us() {
    local t=${EPOCHREALTIME//[!0-9]/}
    echo $((10#$t))
}
# Tags every line read with the time it arrived, in microseconds.
stamp() {
    local line
    while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME//[!0-9]/}" "$line"; done
}
# A field of /proc/PID/status in kB; 0 when absent.
status_kb() { # pid field
    awk -v f="$2:" '$1 == f { print $2; found = 1 } END { if (!found) print 0 }' \
        "/proc/$1/status" 2>/dev/null || echo 0
}

prefix=nxbench$$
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
    rm -rf -- "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
bash "$lan" up "$prefix" --hosts "$HOSTS"
# shellcheck source=/dev/null
. "/tmp/nodulex-lan-$prefix/lan.env"
in_scan() { ip netns exec "$SCAN_NS" "$@"; }
flush_neighbours() { ip -n "$SCAN_NS" neigh flush dev "$SCAN_IF"; }

# What an ARP sweep of subnet A must find: every host and the router, as "ip mac".
expected=$work/expected.txt
awk -F'\t' '$5 == "A" { print $2, $3 }' "$STATE_DIR/hosts.tsv" | sort -V >"$expected"
expected_count=$(wc -l <"$expected")
mask_bits=${SUBNET_A#*/}
probed=$(((1 << (32 - mask_bits)) - 2)) # the daemon's default range: host numbers 1 .. all-ones - 1

# Compares a tool's "ip mac" list with the expected one. Sets FOUND (expected addresses seen),
# MATCHED (of those, with the right MAC), EXTRA (addresses not expected) and MISSING (a list).
compare() { # found-file
    local counts
    counts=$(awk 'FILENAME == ARGV[1] { want[$1] = $2; next }
                  !($1 in seen) { seen[$1] = 1
                      if ($1 in want) { found++; if (want[$1] == $2) matched++ } else extra++ }
                  END { printf "%d %d %d\n", found, matched, extra }' "$expected" "$1")
    read -r FOUND MATCHED EXTRA <<<"$counts"
    MISSING=$(awk 'FILENAME == ARGV[1] { got[$1] = $2; next }
                   !($1 in got) { miss = miss " " $1 }
                   ($1 in got) && got[$1] != $2 { miss = miss " " $1 "(" got[$1] ")" }
                   END { print substr(miss, 2) }' "$1" "$expected")
}

# The ARP section of a text report (the rows after the first separator, up to the next one),
# as "ip mac" with the MAC in colon form.
report_arp_rows() { # report
    tr -d '\r' <"$1" | awk '
        /^------------/ { section++; next }
        section == 1 && NF >= 2 {
            m = $2; gsub("-", "", m)
            printf "%s %s:%s:%s:%s:%s:%s\n", $1, substr(m, 1, 2), substr(m, 3, 2), substr(m, 5, 2),
                substr(m, 7, 2), substr(m, 9, 2), substr(m, 11, 2)
        }'
}

# Starts nodulexd in a fresh working directory with ArpTO $1 and waits for the scan it runs at
# start-up to end. With "sample", VmRSS is read every RSS_SAMPLE_S meanwhile.
# Sets DIR, SCAN_US (from "Scan started - " to "Scan ended" on its console) and PEAK_KB.
run_daemon() { # arp-wait-ms run-name [sample]
    DIR=$work/$2
    mkdir -p "$DIR"
    printf 'put\nget\nrun\nsee\n' >"$DIR/Nodulex.pwd"
    printf 'NodulexC %d/tcp\nNodulexV %d/tcp\n' $CONFIG_PORT $VIEW_PORT >"$DIR/services"
    cp "$bin/oui.lst" "$DIR/"
    "$helpers/make_profile" "$DIR/NODULEX.INI" "$SCAN_IP" "$1"
    flush_neighbours

    local console=$DIR/console.txt
    # ip(8) execs the daemon, so $! is the daemon's PID.
    (cd "$DIR" && exec ip netns exec "$SCAN_NS" "$bin/nodulexd" </dev/null > >(stamp >"$console") 2>&1) &
    daemon_pid=$!
    local deadline=$(($(now_us) + SCAN_TIMEOUT_S * 1000000)) rss comm
    PEAK_KB=0
    until grep -q ' Scan ended$' "$console" 2>/dev/null; do
        kill -0 "$daemon_pid" 2>/dev/null || die "nodulexd ended early: $(cut -d' ' -f2- "$console")"
        (($(now_us) < deadline)) || die "no scan ended within $SCAN_TIMEOUT_S s: $(cut -d' ' -f2- "$console")"
        if [[ ${3-} == sample ]]; then
            # Until the exec the PID is still a shell's, whose memory is not the daemon's.
            comm=$(cat "/proc/$daemon_pid/comm" 2>/dev/null || true)
            if [[ $comm == nodulexd ]]; then
                rss=$(status_kb "$daemon_pid" VmRSS)
                ((rss <= PEAK_KB)) || PEAK_KB=$rss
            fi
            sleep "$RSS_SAMPLE_S"
        else
            sleep 0.1 # the console's time stamps give the figure; this only notices the end
        fi
    done
    local started ended
    started=$(awk '$2 == "Scan" && $3 == "started" { print $1; exit }' "$console")
    ended=$(awk '$2 == "Scan" && $3 == "ended" { print $1; exit }' "$console")
    [[ -n $started ]] || die "no 'Scan started - ' on the console of $2"
    SCAN_US=$((ended - started))
}

stop_daemon() {
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
    daemon_pid=
}

# Runs a peer PASSES times in the scanner namespace; PARSER turns its output into "ip mac"
# lines. Records the fastest wall time and the worst of what the passes found.
run_peer() { # name parser command...
    local name=$1 parser=$2 pass t0 took fastest="" out=() txt
    shift 2
    for ((pass = 1; pass <= PASSES; pass++)); do
        echo "$name, pass $pass of $PASSES ..." >&2
        flush_neighbours
        txt=$work/$name-$pass
        t0=$(now_us)
        in_scan "$@" >"$txt.out" 2>"$txt.err" || die "$* failed: $(cat "$txt.err")"
        took=$(($(now_us) - t0))
        [[ -n $fastest ]] && ((took >= fastest)) || fastest=$took
        "$parser" <"$txt.out" >"$txt.txt"
        out+=("$txt.txt")
    done
    record "$name" "$fastest" "${out[@]}"
}
# arp-scan: "ip<TAB>mac<TAB>vendor" per answer.
parse_arp_scan() {
    awk -F'\t' '$1 ~ /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/ && NF >= 2 { print $1, tolower($2) }'
}
# nmap: "Nmap scan report for ip", then "MAC Address: XX:.. (vendor)"; the scanner has no MAC line.
parse_nmap() {
    awk '/^Nmap scan report for / { ip = $NF; next }
         /^MAC Address: / && ip != "" { print ip, tolower($3); ip = "" }'
}

declare -A wall found matched extra missing scan bare sending idle_kb peak_kb hwm_kb
tools=()
# Keeps a tool's wall time and the worst of what its runs found.
record() { # tool wall-us found-file...
    local t=$1 file pass=0
    tools+=("$t")
    wall[$t]=$2
    shift 2
    found[$t]=$expected_count matched[$t]=$expected_count extra[$t]=0 missing[$t]=
    for file; do
        compare "$file"
        ((++pass))
        ((FOUND >= found[$t])) || found[$t]=$FOUND
        ((MATCHED >= matched[$t])) || matched[$t]=$MATCHED
        ((EXTRA <= extra[$t])) || extra[$t]=$EXTRA
        [[ -z $MISSING ]] || missing[$t]+="${missing[$t]:+; }pass $pass: $MISSING"
    done
}
min() { printf '%s\n' "$@" | sort -n | head -1; }

# Each ArpTO: PASSES daemon scans (the first also gives the idle memory, the second is sampled)
# with a bare sweep after each; the fastest of each kind is kept, the least disturbed by the
# machine's other load.
for ms in "${ARP_WAITS[@]}"; do
    scans=() rows=()
    bare[$ms]=
    for ((pass = 1; pass <= PASSES; pass++)); do
        echo "nodulexd, ArpTO $ms ms, pass $pass of $PASSES ..." >&2
        if ((pass == 2)); then
            run_daemon "$ms" "arp$ms-$pass" sample
            hwm_kb[$ms]=$(status_kb "$daemon_pid" VmHWM)
            peak_kb[$ms]=$PEAK_KB
        else
            run_daemon "$ms" "arp$ms-$pass"
            if ((pass == 1)); then
                sleep "$IDLE_SETTLE_S"
                idle_kb[$ms]=$(status_kb "$daemon_pid" VmRSS)
            fi
        fi
        stop_daemon
        scans+=("$SCAN_US")
        logs=("$DIR"/Nodulex-*.Log)
        [[ -f ${logs[0]} ]] || die "nodulexd wrote no per-scan log (ArpTO $ms)"
        report_arp_rows "${logs[0]}" >"$DIR/arp-rows.txt"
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
run_peer "nmap -sn -n" parse_nmap nmap -sn -n "$SUBNET_A"

# The resolver's share of the daemon's scan: one reverse look-up per answering host.
read -r resolver_us _ _ < <(cut -d' ' -f1 "$expected" | in_scan "$helpers/reverse_lookup_time") ||
    die "timing the resolver failed"

# Evaluates an awk expression once per ArpTO, one result a line; the variables are that
# ArpTO's figures (microseconds, kB).
per_wait() { # awk-statements
    local ms
    for ms in "${ARP_WAITS[@]}"; do
        awk -v scan="${scan[$ms]}" -v floor=$((probed * ms * 1000)) -v res="$resolver_us" \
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
echo "Daemon scan against its floor of one ArpTO per address:"
printf '%-46s' ""
printf ' %12s' "${columns[@]}"
echo
row "scan, \"Scan started - \" to \"Scan ended\"" 'printf "%.3f s\n", scan / 1e6'
row "floor, $probed x ArpTO" 'printf "%.3f s\n", floor / 1e6'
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
row "VmRSS peak during a scan (every ${RSS_SAMPLE_S} s)" 'printf "%.1f MiB\n", peak / 1024'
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
