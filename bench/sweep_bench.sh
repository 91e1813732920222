#!/usr/bin/env bash
# The daemon's sweeps against the tools a user would pick instead, one at a time (the default)
# and with a probe window, each on a test LAN of its own built for the run. Sections:
#
#   arp250  ARP sweep of a /24 with 250 live hosts: nodulexd one at a time, with
#           --window 256 --rate 20000, --window 256 --rate 1000000 and --window 256 (the default
#           rate), against arp-scan --localnet and nmap -sn, and against the wire: the same ARP
#           requests as a raw burst from 1, 2, 4 and 8 senders (bench/arp_burst), the time until
#           the last reply, plus one ArpTO for the silent addresses' wait
#   arp10   the same with 10 live hosts
#   icmp    ICMP echo over 254 addresses behind the router, 4 of which answer, PingTO 1:
#           nodulexd --window 256 --rate 2000 (and one at a time with --slow: about 4 minutes)
#           against fping -r0 -t1000 -g
#   large   ARP sweep of a /16 with 20 live hosts: nodulexd --window 1024 --rate 1000000 and
#           --window 256 --rate 20000 against arp-scan --retry=1 -B 100M and the eight-sender
#           burst (all but --rate 20000 every pass); the daemon's processor time (user + system) with --window 256 at the default
#           rate (about 70 s) against --rate 20000 (and one at a time and arp-scan --localnet
#           with --slow: about 7 minutes each)
#
#   bench/sweep_bench.sh [--build-dir DIR] [--passes N] [--slow] [SECTION...]
#                                          (as root; all sections by default, 3 passes)
#
# Prints, per section, each tool's wall time (the fastest pass), which hosts and MACs it found,
# and nodulexd's time divided by each peer's measured in the same run, with the targets of the
# window mode. Run by hand, not by CTest: the figures depend on the machine and its load. Exits
# 1 when the daemon missed a host or reported a wrong MAC; timings never change the exit status.
# Other sweeps' benchmarks (reverse names, NetBIOS) may join as sections of their own.
set -euo pipefail

BENCH_NAME=sweep_bench
# shellcheck source=bench/bench_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

readonly ARP_WAIT_MS=6  # the default ArpTO
readonly PING_WAIT_S=1  # the default PingTO
readonly WINDOW_ARGS=(--window 256 --rate 20000)
readonly FAST_WINDOW_ARGS=(--window 256 --rate 1000000)
readonly LARGE_WINDOW_ARGS=(--window 1024 --rate 1000000)
readonly BURST_SENDERS=(1 2 4 8)
readonly PING_WINDOW_ARGS=(--window 256 --rate 2000)
readonly LARGE_HOSTS=20
readonly ALL_SECTIONS=(arp250 arp10 icmp large)

build=$BENCH_ROOT/build
PASSES=3
slow=0
sections=()
while (($#)); do
    case $1 in
        --build-dir)
            (($# >= 2)) || die "--build-dir needs a directory"
            build=$2
            shift 2
            ;;
        --passes)
            (($# >= 2)) && [[ $2 =~ ^[1-9][0-9]?$ ]] || die "--passes needs a number from 1 to 99"
            PASSES=$2
            shift 2
            ;;
        --slow) slow=1; shift ;;
        -h | --help)
            sed -n '2,27p' "$0"
            exit 0
            ;;
        arp250 | arp10 | icmp | large) sections+=("$1"); shift ;;
        *) die "unknown argument '$1' (usage: sweep_bench.sh [--build-dir DIR] [--passes N] [--slow] [${ALL_SECTIONS[*]}])" ;;
    esac
done
((${#sections[@]})) || sections=("${ALL_SECTIONS[@]}")
[[ $EUID == 0 ]] || die "must run as root (network namespaces, raw sockets)"
bench_setup_build "$build" make_profile arp_burst
for tool in arp-scan nmap fping; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done

work=$(mktemp -d /tmp/nodulex-sweep-bench-XXXXXX)
lan_prefix= large_prefix=
cleanup() {
    local rc=$?
    trap - EXIT
    bench_cleanup
    [[ -z $lan_prefix ]] || bash "$BENCH_LAN" down "$lan_prefix" || true
    [[ -z $large_prefix ]] || large_down "$large_prefix"
    rm -rf -- "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

status=0
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

lan_up() { # hosts
    lan_prefix=nxsw$$
    bash "$BENCH_LAN" up "$lan_prefix" --hosts "$1"
    # shellcheck source=/dev/null
    . "/tmp/nodulex-lan-$lan_prefix/lan.env"
}
lan_down() {
    bash "$BENCH_LAN" down "$lan_prefix"
    lan_prefix=
}

# A /16 for the large section, built as the test LAN is: a bridge namespace, the scanner at
# 10.80.0.2/16 and LARGE_HOSTS hosts spread over the subnet, nothing in the default namespace.
large_down() { # prefix
    local ns
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^$1-(lan|scan|h[0-9]+)$" || true); do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
        ip netns del "$ns" 2>/dev/null || true
    done
    [[ ! -d /etc/netns/$1-scan ]] || rm -rf -- "/etc/netns/$1-scan"
}
large_up() { # prefix expected-file
    local p=$1 k o2 o4 mac
    large_prefix=$p
    {
        echo "netns add $p-lan"
        echo "netns add $p-scan"
        for ((k = 1; k <= LARGE_HOSTS; k++)); do echo "netns add $p-h$k"; done
    } | ip -b -
    {
        echo "link add name br type bridge"
        echo "link set dev br addrgenmode none"
        echo "link set dev br up"
        echo "link add name scan master br type veth peer name eth0 netns $p-scan address 00:1b:21:50:00:02"
        echo "link set dev scan addrgenmode none"
        echo "link set dev scan up"
        for ((k = 1; k <= LARGE_HOSTS; k++)); do
            printf -v mac '00:50:56:50:%02x:%02x' "$k" "$k"
            echo "link add name h$k master br type veth peer name eth0 netns $p-h$k address $mac"
            echo "link set dev h$k addrgenmode none"
            echo "link set dev h$k up"
        done
    } | ip -n "$p-lan" -b -
    printf 'link set dev lo up\nlink set dev eth0 addrgenmode none\nlink set dev eth0 up\naddr add 10.80.0.2/16 dev eth0\n' |
        ip -n "$p-scan" -b -
    : >"$2"
    for ((k = 1; k <= LARGE_HOSTS; k++)); do
        o2=$((k * 12)) o4=$((k * 7 + 10))
        printf -v mac '00:50:56:50:%02x:%02x' "$k" "$k"
        printf 'link set dev eth0 addrgenmode none\nlink set dev eth0 up\naddr add 10.80.%d.%d/16 dev eth0\n' \
            "$o2" "$o4" | ip -n "$p-h$k" -b -
        echo "10.80.$o2.$o4 $mac" >>"$2"
    done
    sort -V -o "$2" "$2"
    # The scanner looks the hosts' names up in a hosts file of its own, and its resolver points
    # at loopback, so that no look-up can leave the namespace.
    local etc=/etc/netns/$p-scan
    mkdir -p "$etc"
    echo "nameserver 127.0.0.1" >"$etc/resolv.conf"
    echo "hosts:          files" >"$etc/nsswitch.conf"
    {
        echo "127.0.0.1 localhost"
        echo "10.80.0.2 scanner.nodulex.test"
        awk '{ split($1, o, "."); printf "%s pc%s-%s.nodulex.test\n", $1, o[3], o[4] }' "$2"
    } >"$etc/hosts"
    SCAN_NS=$p-scan SCAN_IF=eth0
}

# One line per tool of a section, kept in order: label, wall time, found, matched, extra, kind.
rows=()
declare -A wall
add_row() { # label wall-us expected-file kind found-file...
    local label=$1 us=$2 expected=$3 kind=$4
    shift 4
    worst_of "$expected" "$@"
    local count
    count=$(wc -l <"$expected")
    rows+=("$label|$us|$WORST_FOUND/$count|$WORST_MATCHED/$count|$WORST_EXTRA|$kind")
    wall[$label]=$us
    if [[ $kind == daemon ]] && ((WORST_FOUND != count || WORST_MATCHED != count || WORST_EXTRA)); then
        echo "$label: missed or wrong: ${ALL_MISSING:-none}; $WORST_EXTRA unexpected" >&2
        status=1
    fi
}

# nodulexd PASSES times with DAEMON_ARGS and the profile from PROFILE-ARGS; its fastest scan
# and the rows of report section SECTION of each pass.
runs=0
measure_daemon() { # label passes section profile-args...
    local label=$1 passes=$2 section=$3 pass scans=() found=()
    shift 3
    for ((pass = 1; pass <= passes; pass++)); do
        echo "nodulexd ${DAEMON_ARGS[*]:-one at a time}, pass $pass of $passes ..." >&2
        run_daemon "run$((++runs))" "$@"
        stop_daemon
        scans+=("$SCAN_US")
        report_rows "$LOG" "$section" >"$DIR/rows.txt"
        found+=("$DIR/rows.txt")
    done
    MEASURED_US=$(min "${scans[@]}") MEASURED_FILES=("${found[@]}")
    add_row "$label" "$MEASURED_US" "$EXPECTED" daemon "${MEASURED_FILES[@]}"
}

measure_peer() { # label parser command...
    local label=$1
    run_peer "$@"
    add_row "$label" "$WALL_US" "$EXPECTED" peer "${FOUND_FILES[@]}"
}

# The wire's limit: the sweep's requests as a raw burst from SENDERS threads (bench/arp_burst),
# PASSES times; the fastest time until the last reply, plus one ArpTO, as a peer's wall time.
measure_burst() { # senders network prefix-length sender-ip passes
    local senders=$1 pass took fastest= found=()
    for ((pass = 1; pass <= $5; pass++)); do
        echo "arp_burst, $senders senders, pass $pass of $5 ..." >&2
        flush_neighbours
        read -r took _ _ _ < <(ARP_BURST_SENDER_IP=$4 in_scan "$helpers/arp_burst" "$SCAN_IF" "$2" \
            "$3" "$senders" "$ARP_WAIT_MS" "$work/burst-$senders-$pass.txt") ||
            die "arp_burst $senders failed"
        [[ -n $fastest ]] && ((took >= fastest)) || fastest=$took
        found+=("$work/burst-$senders-$pass.txt")
    done
    add_row "raw burst x$senders + ArpTO" $((fastest + ARP_WAIT_MS * 1000)) "$EXPECTED" peer "${found[@]}"
}

# The processor time (user + system, ms) that the daemon of the last run_daemon has used.
daemon_cpu_ms() {
    awk -v tick="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%d", ($12 + $13) * 1000 / tick }' \
        "/proc/$daemon_pid/stat"
}

# Prints the section's table and the nodulexd / peer ratios, then the targets.
print_section() { # title targets...
    local title=$1 row label us found matched extra kind peers=() p
    shift
    echo
    echo "$title"
    for row in "${rows[@]}"; do
        IFS='|' read -r label us found matched extra kind <<<"$row"
        [[ $kind == peer ]] && peers+=("$label")
    done
    printf '%-40s %9s %9s %9s %6s' tool "wall (s)" hosts MACs extra
    for p in "${peers[@]}"; do printf '  %-12s' "/ ${p%% *}"; done
    echo
    for row in "${rows[@]}"; do
        IFS='|' read -r label us found matched extra kind <<<"$row"
        printf '%-40s %9s %9s %9s %6s' "$label" "$(seconds "$us")" "$found" "$matched" "$extra"
        if [[ $kind == daemon ]]; then
            for p in "${peers[@]}"; do printf '  %-12s' "$(ratio "$us" "${wall[$p]}")"; done
        fi
        echo
    done
    local target daemon peer limit value verdict
    for target; do
        [[ -n $target ]] || continue
        IFS='|' read -r daemon peer limit <<<"$target"
        [[ -n ${wall[$daemon]-} && -n ${wall[$peer]-} ]] || continue
        value=$(ratio "${wall[$daemon]}" "${wall[$peer]}")
        verdict=$(awk -v v="$value" -v l="$limit" 'BEGIN { print (v <= l) ? "met" : "NOT met" }')
        printf 'target: %s / %s at most %s: %s (%s)\n' "$daemon" "$peer" "$limit" "$value" "$verdict"
    done
    rows=()
    wall=()
}

arp_section() { # hosts
    local hosts=$1
    lan_up "$hosts"
    EXPECTED=$work/expected-arp$hosts.txt
    awk -F'\t' '$5 == "A" { print $2, $3 }' "$STATE_DIR/hosts.tsv" | sort -V >"$EXPECTED"
    local live
    live=$(wc -l <"$EXPECTED")
    DAEMON_ARGS=()
    measure_daemon "nodulexd one at a time" "$PASSES" 1 "$SCAN_IP" "$ARP_WAIT_MS"
    DAEMON_ARGS=("${WINDOW_ARGS[@]}")
    measure_daemon "nodulexd ${WINDOW_ARGS[*]}" "$PASSES" 1 "$SCAN_IP" "$ARP_WAIT_MS"
    DAEMON_ARGS=("${FAST_WINDOW_ARGS[@]}")
    measure_daemon "nodulexd ${FAST_WINDOW_ARGS[*]}" "$PASSES" 1 "$SCAN_IP" "$ARP_WAIT_MS"
    # The package's window at the daemon's default rate: never slower than one at a time.
    DAEMON_ARGS=(--window 256)
    measure_daemon "nodulexd --window 256" "$PASSES" 1 "$SCAN_IP" "$ARP_WAIT_MS"
    measure_peer "arp-scan --localnet" parse_arp_scan arp-scan --localnet -I "$SCAN_IF"
    measure_peer "nmap -sn -n" parse_nmap nmap -sn -n "$SUBNET_A"
    local senders
    for senders in "${BURST_SENDERS[@]}"; do
        measure_burst "$senders" "${SUBNET_A%/*}" "${SUBNET_A#*/}" "$SCAN_IP" "$PASSES"
    done
    local window_target=0.15 default_target=0.5
    ((hosts > 10)) || window_target=0.1
    print_section "ARP sweep of $SUBNET_A: $live live hosts ($hosts and the router), 254 addresses, ArpTO $ARP_WAIT_MS ms" \
        "nodulexd ${WINDOW_ARGS[*]}|arp-scan --localnet|$window_target" \
        "nodulexd ${FAST_WINDOW_ARGS[*]}|raw burst x8 + ArpTO|1.5" \
        "nodulexd --window 256|nodulexd one at a time|1.0" \
        "$( ((hosts > 10)) && echo "nodulexd one at a time|arp-scan --localnet|$default_target")"
    lan_down
}

icmp_section() {
    lan_up 10
    EXPECTED=$work/expected-icmp.txt
    awk -F'\t' '$5 == "B" { print $2 }' "$STATE_DIR/hosts.tsv" | sort -V >"$EXPECTED"
    local first=${SUBNET_B%.*/*}.1 last=${SUBNET_B%.*/*}.254
    DAEMON_ARGS=("${PING_WINDOW_ARGS[@]}")
    measure_daemon "nodulexd ${PING_WINDOW_ARGS[*]}" "$PASSES" 1 - "$ARP_WAIT_MS" "ping=$first-$last" "PingTO=$PING_WAIT_S"
    if ((slow)); then
        DAEMON_ARGS=()
        measure_daemon "nodulexd one at a time" 1 1 - "$ARP_WAIT_MS" "ping=$first-$last" "PingTO=$PING_WAIT_S"
    fi
    measure_peer "fping -r0 -t1000 -g" parse_fping fping -a -r0 -t1000 -g "$first" "$last"
    print_section "ICMP echo over $first - $last behind the router: $(wc -l <"$EXPECTED") answer, PingTO $PING_WAIT_S s" \
        "nodulexd ${PING_WINDOW_ARGS[*]}|fping -r0 -t1000 -g|0.5"
    lan_down
}

large_section() {
    EXPECTED=$work/expected-large.txt
    large_up "nxsw16$$" "$EXPECTED"
    # The runs of about a second get every pass, the longer ones one.
    DAEMON_ARGS=("${LARGE_WINDOW_ARGS[@]}")
    measure_daemon "nodulexd ${LARGE_WINDOW_ARGS[*]}" "$PASSES" 1 10.80.0.2 "$ARP_WAIT_MS"
    DAEMON_ARGS=("${WINDOW_ARGS[@]}")
    measure_daemon "nodulexd ${WINDOW_ARGS[*]}" 1 1 10.80.0.2 "$ARP_WAIT_MS"
    # Processor time of one scan at the default rate and at 20000 a second, the same window.
    local cpu=()
    for rate in "" 20000; do
        DAEMON_ARGS=(--window 256 ${rate:+--rate "$rate"})
        echo "nodulexd ${DAEMON_ARGS[*]}, processor time ..." >&2
        run_daemon "run$((++runs))" 10.80.0.2 "$ARP_WAIT_MS"
        cpu+=("$(daemon_cpu_ms)|$SCAN_US")
        stop_daemon
    done
    if ((slow)); then
        DAEMON_ARGS=()
        measure_daemon "nodulexd one at a time" 1 1 10.80.0.2 "$ARP_WAIT_MS"
    fi
    measure_peer "arp-scan --retry=1 -B 100M" parse_arp_scan arp-scan --localnet --retry=1 -B 100M -I "$SCAN_IF"
    if ((slow)); then
        local passes=$PASSES
        PASSES=1
        measure_peer "arp-scan --localnet" parse_arp_scan arp-scan --localnet -I "$SCAN_IF"
        PASSES=$passes
    fi
    measure_burst 8 10.80.0.0 16 10.80.0.2 "$PASSES"
    print_section "ARP sweep of 10.80.0.0/16: $LARGE_HOSTS live hosts, 65534 addresses, ArpTO $ARP_WAIT_MS ms ($PASSES passes of the runs of about a second, one of the others)" \
        "nodulexd ${LARGE_WINDOW_ARGS[*]}|arp-scan --retry=1 -B 100M|0.5"
    local default_cpu default_us fast_cpu fast_us
    IFS='|' read -r default_cpu default_us <<<"${cpu[0]}"
    IFS='|' read -r fast_cpu fast_us <<<"${cpu[1]}"
    printf 'processor time: --window 256 at the default rate %s s (scan %s s), at --rate 20000 %s s (scan %s s)\n' \
        "$(seconds $((default_cpu * 1000)))" "$(seconds "$default_us")" \
        "$(seconds $((fast_cpu * 1000)))" "$(seconds "$fast_us")"
    printf 'target: processor time at the default rate / at --rate 20000 at most 1.0: %s (%s)\n' \
        "$(ratio "$default_cpu" "$fast_cpu")" \
        "$(awk -v a="$default_cpu" -v b="$fast_cpu" 'BEGIN { print (a <= b) ? "met" : "NOT met" }')"
    large_down "$large_prefix"
    large_prefix=
}

echo "Machine: $(nproc) cores, load average $load_at_start at the start; $PASSES passes, the fastest counts." >&2
report=$work/report.txt
for section in "${sections[@]}"; do
    case $section in
        arp250) arp_section 250 ;;
        arp10) arp_section 10 ;;
        icmp) icmp_section ;;
        large) large_section ;;
    esac
done >"$report"
echo
echo "Machine: $(nproc) cores, load average $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end."
echo "Each tool ran $PASSES times (the large section's longer runs and --slow runs once): the fastest wall time and the"
echo "worst hosts and MACs are shown. nodulexd's wall time is its scan, \"Scan started - \" to \"Scan ended\""
echo "(reverse names included); a peer's is the whole command. / PEER = nodulexd's time / the peer's."
cat "$report"
exit "$status"
