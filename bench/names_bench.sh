#!/usr/bin/env bash
# The two name-finding parts of a scan on the test LAN, each against a peer run in the same LAN:
#  1. reverse names of 251 ARP rows when the name server never answers (resolv.conf of the
#     scanner namespace: a local UDP socket that reads and drops every query, timeout 1 s,
#     1 attempt), against `nmap -sL` of the same subnet;
#  2. the NetBIOS part of a scan with the nmbd peers (logon domain SALES, and DEV with useOthD),
#     against `nbtscan` of the subnet.
#
#   bench/names_bench.sh [--build-dir DIR] [--part dns|netbios]
#       as root; DIR defaults to build, a built tree: nodulexd and oui.lst in bin/, the helpers
#       in bench/. --part runs only one of the two parts.
#
# Run by hand, not by CTest: the figures depend on the machine and its load. Exits 1 when the
# daemon's report is wrong (a name where none can be, a NetBIOS name missing); timings never
# change the exit status.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
lan=$root/tests/lan/lan.sh
build=$root/build
parts="dns netbios"
readonly DNS_HOSTS=250       # subnet A full: 251 ARP rows with the router
readonly NETBIOS_HOSTS=20    # enough for the five nmbd peers
readonly ARP_WAIT_MS=6       # the daemon's default
readonly RESOLVER_TIMEOUT_S=1
readonly TIMEOUT_SAMPLES=3   # look-ups timed one by one to measure the resolver's own wait
readonly DNS_PASSES=2        # daemon scans per setting in part 1; the fastest counts
readonly NETBIOS_PASSES=3    # daemon scans per setting and nbtscan runs in part 2
readonly SCAN_TIMEOUT_S=300  # a scan that takes longer is a failure, not a figure
readonly NMAP_LIMIT_S=60     # nmap -sL is stopped after this long
readonly CONFIG_PORT=17650 VIEW_PORT=17651
readonly DNS_TARGET=10 NETBIOS_TARGET=0.25 # at most this many resolver timeouts; x nbtscan

readonly BENCH_NAME=names_bench
# shellcheck source=bench/bench_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

while (($#)); do
    case $1 in
        --build-dir)
            (($# >= 2)) || die "--build-dir needs a directory"
            build=$2
            shift 2
            ;;
        --part)
            (($# >= 2)) && [[ $2 == dns || $2 == netbios ]] || die "--part needs dns or netbios"
            parts=$2
            shift 2
            ;;
        -h | --help)
            sed -n '2,16p' "$0"
            exit 0
            ;;
        *) die "unknown argument '$1' (usage: names_bench.sh [--build-dir DIR] [--part dns|netbios])" ;;
    esac
done
build=$(cd "$build" 2>/dev/null && pwd) || die "no build directory $build"
bin=$build/bin
helpers=$build/bench
[[ $EUID == 0 ]] || die "must run as root (network namespaces)"
[[ -x $bin/nodulexd && -f $bin/oui.lst ]] || die "no nodulexd and oui.lst in $bin (build first, or pass --build-dir)"
for helper in make_profile reverse_lookup_time mute_dns; do
    [[ -x $helpers/$helper ]] || die "no $helpers/$helper (build first: cmake --build $build)"
done
for tool in nmap nbtscan nmbd; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done

verdict() { awk "BEGIN { print ($1) ? \"target met\" : \"target NOT met\" }"; }

prefix=nxnames$$
work=$(mktemp -d /tmp/nodulex-names-bench-XXXXXX)
daemon_pid='' dns_pid=''
cleanup() {
    local rc=$?
    trap - EXIT
    for pid in $daemon_pid $dns_pid; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    bash "$lan" down "$prefix" || true
    rm -rf -- "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

lan_up() { # hosts [--netbios]
    bash "$lan" up "$prefix" --hosts "$@"
    # shellcheck source=/dev/null
    . "/tmp/nodulex-lan-$prefix/lan.env"
}

# Starts nodulexd in a fresh working directory with the profile settings given, waits for the
# scan it runs at start-up to end and stops it. Sets DIR and SCAN_US (from "Scan started - " to
# "Scan ended" on its console).
run_daemon() { # run-name setting...
    DIR=$work/$1
    shift
    mkdir -p "$DIR"
    printf 'put\nget\nrun\nsee\n' >"$DIR/Nodulex.pwd"
    printf 'NodulexC %d/tcp\nNodulexV %d/tcp\n' $CONFIG_PORT $VIEW_PORT >"$DIR/services"
    cp "$bin/oui.lst" "$DIR/"
    "$helpers/make_profile" "$DIR/NODULEX.INI" "$SCAN_IP" "$ARP_WAIT_MS" "$@"
    ip -n "$SCAN_NS" neigh flush dev "$SCAN_IF"
    local console=$DIR/console.txt deadline
    (cd "$DIR" && exec ip netns exec "$SCAN_NS" "$bin/nodulexd" "${BENCH_DISCOVERY_ARGS[@]}" </dev/null > >(stamp >"$console") 2>&1) &
    daemon_pid=$!
    deadline=$(($(now_us) + SCAN_TIMEOUT_S * 1000000))
    until grep -q ' Scan ended$' "$console" 2>/dev/null; do
        kill -0 "$daemon_pid" 2>/dev/null || die "nodulexd ended early: $(cut -d' ' -f2- "$console")"
        (($(now_us) < deadline)) || die "no scan ended within $SCAN_TIMEOUT_S s"
        sleep 0.05
    done
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
    daemon_pid=
    local started ended
    started=$(awk '$2 == "Scan" && $3 == "started" { print $1; exit }' "$console")
    ended=$(awk '$2 == "Scan" && $3 == "ended" { print $1; exit }' "$console")
    [[ -n $started && -n $ended ]] || die "no scan times on the console of $DIR"
    SCAN_US=$((ended - started))
}

# The rows of the first section after the own addresses (the ARP section) of the run's
# per-scan log, as "ip|netbios name|host name".
arp_rows() {
    local logs=("$DIR"/Nodulex-*.Log)
    [[ -f ${logs[0]} ]] || die "nodulexd wrote no per-scan log in $DIR"
    tr -d '\r' <"${logs[0]}" | awk '
        /^------------/ { section++; next }
        section == 1 && NF >= 1 {
            ip = substr($0, 1, 15); nb = substr($0, 32, 16); name = substr($0, 49)
            gsub(/ +$/, "", ip); gsub(/ +$/, "", nb); gsub(/ +$/, "", name)
            print ip "|" nb "|" name
        }'
}

# Runs a command PASSES times in the scanner namespace; FASTEST_US is the fastest wall time.
time_peer() { # passes command...
    local passes=$1 pass t0 took
    shift
    FASTEST_US=
    for ((pass = 1; pass <= passes; pass++)); do
        echo "$1, pass $pass of $passes ..." >&2
        t0=$(now_us)
        in_scan "$@" >"$work/peer.out" 2>"$work/peer.err" || die "$* failed: $(cat "$work/peer.err")"
        took=$(($(now_us) - t0))
        [[ -n $FASTEST_US ]] && ((took >= FASTEST_US)) || FASTEST_US=$took
    done
}

status=0
declare -A nb_scan # scan time by NetBIOS setting
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

# --- 1. Reverse names with a name server that never answers --------------------------------
dns_part() {
    lan_up "$DNS_HOSTS"
    etc=/etc/netns/$SCAN_NS
    # The own addresses keep their names from the hosts file; every ARP row asks the name server.
    printf '127.0.0.1 localhost\n::1 localhost\n%s %s\n' "$SCAN_IP" "$SCAN_NAME" >"$etc/hosts"
    echo "hosts:          files dns" >"$etc/nsswitch.conf"
    printf 'nameserver 127.0.0.1\noptions timeout:%d attempts:1\n' $RESOLVER_TIMEOUT_S >"$etc/resolv.conf"
    # ip(8) execs the server, so $! is its PID.
    ip netns exec "$SCAN_NS" "$helpers/mute_dns" >"$work/dns.out" &
    dns_pid=$!
    for _ in $(seq 100); do
        grep -q ready "$work/dns.out" 2>/dev/null && break
        kill -0 "$dns_pid" 2>/dev/null || die "mute_dns did not start"
        sleep 0.05
    done

    # The resolver's own wait for one look-up, timed one by one.
    read -r sample_us sampled _ < <(awk -F'\t' '$5 == "A" { print $2 }' "$STATE_DIR/hosts.tsv" |
        head -n $TIMEOUT_SAMPLES | in_scan "$helpers/reverse_lookup_time" 1) ||
        die "timing the resolver failed"
    lookup_us=$((sample_us / sampled))

    dns_on=() dns_off=()
    for ((pass = 1; pass <= DNS_PASSES; pass++)); do
        echo "nodulexd, reverse names on, pass $pass of $DNS_PASSES ..." >&2
        run_daemon "dns-on-$pass" useDNS=1
        dns_on+=("$SCAN_US")
        arp_rows >"$DIR/rows.txt"
        dns_rows=$(wc -l <"$DIR/rows.txt")
        named=$(awk -F'|' '$3 != ""' "$DIR/rows.txt" | wc -l)
        if ((named != 0)); then
            echo "names_bench: $named ARP rows got a name from a server that never answers" >&2
            status=1
        fi
        echo "nodulexd, reverse names off, pass $pass of $DNS_PASSES ..." >&2
        run_daemon "dns-off-$pass" useDNS=0
        dns_off+=("$SCAN_US")
    done
    kill -TERM "$dns_pid" 2>/dev/null || true
    wait "$dns_pid" 2>/dev/null || true
    dns_pid=
    queries=$(tail -n 1 "$work/dns.out")
    # nmap's own resolver keeps asking a server that never answers for minutes: it is stopped at
    # NMAP_LIMIT_S, and then its time is only known to be longer.
    t0=$(now_us)
    echo "nmap -sL, at most $NMAP_LIMIT_S s ..." >&2
    nmap_rc=0
    in_scan timeout "$NMAP_LIMIT_S" nmap -sL "$SUBNET_A" >"$work/nmap.out" 2>&1 || nmap_rc=$?
    nmap_us=$(($(now_us) - t0))
    nmap_more=
    if ((nmap_rc == 124)); then
        nmap_more=">"
    elif ((nmap_rc != 0)); then
        die "nmap -sL failed: $(cat "$work/nmap.out")"
    fi
    scan_on=$(min "${dns_on[@]}")
    scan_off=$(min "${dns_off[@]}")
    names_us=$((scan_on - scan_off))
    bash "$lan" down "$prefix"
}

# --- 2. The NetBIOS part of a scan with the nmbd peers ---------------------------------------
netbios_part() {
    lan_up "$NETBIOS_HOSTS" --netbios
    # The ARP phase covers only the peers' stretch of addresses, so that the scan is the NetBIOS
    # part and little else; the same scan without NetBIOS is its baseline.
    first=$(cut -f2 "$STATE_DIR/netbios.tsv" | cut -d. -f4 | sort -n | head -1)
    last=$(cut -f2 "$STATE_DIR/netbios.tsv" | cut -d. -f4 | sort -n | tail -1)
    for setting in "NBactive=0 useOthD=0" "NBactive=1 useOthD=0" "NBactive=1 useOthD=1"; do
        runs=()
        for ((pass = 1; pass <= NETBIOS_PASSES; pass++)); do
            echo "nodulexd, $setting, pass $pass of $NETBIOS_PASSES ..." >&2
            # shellcheck disable=SC2086
            run_daemon "nb-${setting// /-}-$pass" useDNS=0 "hosts=$first-$last" $setting
            runs+=("$SCAN_US")
            [[ $setting == *NBactive=1* ]] || continue
            # Every peer of a listed workgroup is named on its row, and nobody else is.
            want=SALES
            [[ $setting != *useOthD=1* ]] || want="SALES DEV"
            expected=$(awk -F'\t' -v want=" $want " 'index(want, " " $4 " ") { print $2 "|" $3 }' \
                "$STATE_DIR/netbios.tsv" | sort)
            found=$(arp_rows | awk -F'|' '$2 != "" { print $1 "|" $2 }' | sort)
            if [[ $found != "$expected" ]]; then
                echo "names_bench: $setting named ${found//$'\n'/ } instead of ${expected//$'\n'/ }" >&2
                status=1
            fi
        done
        nb_scan[$setting]=$(min "${runs[@]}")
    done
    time_peer $NETBIOS_PASSES nbtscan "$SUBNET_A"
    nbtscan_us=$FASTEST_US
    in_scan nbtscan -q "$SUBNET_A" 2>/dev/null | awk '{ print $1, $2 }' | sort -V >"$work/nbtscan.txt"
}

# --- Figures ----------------------------------------------------------------------------------
dns_figures() {
    echo
    echo "1. Reverse names of $dns_rows ARP rows, name server on 127.0.0.1 never answering"
    echo "   (options timeout:$RESOLVER_TIMEOUT_S attempts:1); the own addresses are named by the hosts file."
    printf '   %-52s %9s s\n' "one look-up, timed alone ($sampled in a row)" "$(seconds "$lookup_us")"
    printf '   %-52s %9s s\n' "scan with reverse names (fastest of $DNS_PASSES)" "$(seconds "$scan_on")"
    printf '   %-52s %9s s\n' "scan without reverse names (fastest of $DNS_PASSES)" "$(seconds "$scan_off")"
    printf '   %-52s %9s s\n' "the names' share: the difference" "$(seconds "$names_us")"
    printf '   %-52s %9s  %s\n' "  in resolver timeouts (target at most $DNS_TARGET)" \
        "$(ratio "$names_us" "$lookup_us")" "$(verdict "$names_us / $lookup_us <= $DNS_TARGET")"
    printf '   %-52s %9s s\n' "  one row after the other would take ($dns_rows x one)" "$(seconds $((dns_rows * lookup_us)))"
    printf '   %-52s %9s\n' "queries the name server read (all scans)" "$queries"
    printf '   %-52s %9s s\n' "nmap -sL $SUBNET_A (its own resolver)" "$nmap_more$(seconds "$nmap_us")"
    printf '   %-52s %9s\n' "nodulexd names / nmap -sL" "${nmap_more:+<}$(ratio "$names_us" "$nmap_us")"
}

netbios_figures() {
    echo
    echo "2. NetBIOS part of a scan: 5 nmbd peers (SALES x3, DEV, HOME); ARP over .$first-.$last only,"
    echo "   no reverse names, no ping; fastest of $NETBIOS_PASSES each."
    base=${nb_scan["NBactive=0 useOthD=0"]}
    printf '   %-52s %9s s\n' "scan without NetBIOS (the baseline)" "$(seconds "$base")"
    for setting in "NBactive=1 useOthD=0" "NBactive=1 useOthD=1"; do
        label="SALES"
        [[ $setting != *useOthD=1* ]] || label="SALES and DEV"
        part=$((nb_scan[$setting] - base))
        printf '   %-52s %9s s\n' "scan with NetBIOS, $label" "$(seconds "${nb_scan[$setting]}")"
        printf '   %-52s %9s s  %s x nbtscan (whole scan %s x)  %s\n' "  NetBIOS part (scan - baseline)" \
            "$(seconds "$part")" "$(ratio "$part" "$nbtscan_us")" "$(ratio "${nb_scan[$setting]}" "$nbtscan_us")" \
            "$(verdict "$part / $nbtscan_us <= $NETBIOS_TARGET")"
    done
    printf '   %-52s %9s s\n' "nbtscan $SUBNET_A (fastest of $NETBIOS_PASSES)" "$(seconds "$nbtscan_us")"
    echo "   (target: NetBIOS part at most $NETBIOS_TARGET x nbtscan; nbtscan found: $(awk '{ printf "%s%s %s", sep, $1, $2; sep = ", " }' "$work/nbtscan.txt"))"
}

for part in $parts; do "${part}_part"; done
echo
echo "Machine: $(nproc) cores, load average $load_at_start at the start."
for part in $parts; do "${part}_figures"; done
exit "$status"
