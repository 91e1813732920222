# Helpers of the benchmark scripts in bench/, sourced by them (bash; not run on its own).
#
# A script sets BENCH_NAME (for messages) and, before calling the helpers that need them:
#   build, bin, helpers  the build tree, its bin/ and its bench/ (bench_setup_build sets them)
#   work                 a scratch directory that the script removes at its end
#   SCAN_NS, SCAN_IF     the scanner namespace of the LAN in use and its interface
# and calls bench_cleanup from its EXIT trap, which ends a daemon still running.

readonly BENCH_CONFIG_PORT=17650 BENCH_VIEW_PORT=17651
readonly BENCH_SCAN_TIMEOUT_S=900 # a scan that takes longer is a failure, not a figure
readonly BENCH_RSS_SAMPLE_S=0.05  # between two samples of the daemon's memory during a scan
BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly BENCH_ROOT
readonly BENCH_LAN=$BENCH_ROOT/tests/lan/lan.sh

die() {
    echo "$BENCH_NAME: $*" >&2
    exit 1
}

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

# Seconds from microseconds, three decimals.
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }

# a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Checks the build tree given with --build-dir (or build/) and sets build, bin and helpers.
bench_setup_build() { # dir helper...
    build=$(cd "$1" 2>/dev/null && pwd) || die "no build directory $1"
    shift
    bin=$build/bin
    helpers=$build/bench
    [[ -x $bin/nodulexd && -f $bin/oui.lst ]] ||
        die "no nodulexd and oui.lst in $bin (build first, or pass --build-dir)"
    local helper
    for helper; do
        [[ -x $helpers/$helper ]] || die "no $helpers/$helper (build first: cmake --build $build)"
    done
}

in_scan() { ip netns exec "$SCAN_NS" "$@"; }
flush_neighbours() { ip -n "$SCAN_NS" neigh flush dev "$SCAN_IF"; }

# The rows of section N of a text report (0: own addresses, 1: the first interface or ping
# range, ...), as "ip mac" with the MAC in colon form, or "ip" where there is none.
report_rows() { # report section
    tr -d '\r' <"$1" | awk -v want="$2" '
        /^IP address / { body = 1; next }
        !body { next }
        /^------------/ { section++; next }
        section == want && NF >= 1 {
            if (NF >= 2 && length($2) == 14 && substr($2, 5, 1) == "-" && substr($2, 10, 1) == "-") {
                m = $2; gsub("-", "", m)
                printf "%s %s:%s:%s:%s:%s:%s\n", $1, substr(m, 1, 2), substr(m, 3, 2),
                    substr(m, 5, 2), substr(m, 7, 2), substr(m, 9, 2), substr(m, 11, 2)
            } else {
                print $1
            }
        }'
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
# fping -a: one address that answered per line.
parse_fping() {
    awk '$1 ~ /^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$/ { print $1 }'
}

# Compares a list of "ip [mac]" lines with an expected one. Sets FOUND (expected addresses
# seen), MATCHED (of those, with the expected MAC, or without a MAC where none is expected),
# EXTRA (addresses not expected) and MISSING (a list).
compare() { # expected-file found-file
    local counts
    counts=$(awk 'FILENAME == ARGV[1] { want[$1] = $2; next }
                  !($1 in seen) { seen[$1] = 1
                      if ($1 in want) { found++; if (want[$1] == $2) matched++ } else extra++ }
                  END { printf "%d %d %d\n", found, matched, extra }' "$1" "$2")
    read -r FOUND MATCHED EXTRA <<<"$counts"
    MISSING=$(awk 'FILENAME == ARGV[1] { got[$1] = $2; seen[$1] = 1; next }
                   !($1 in seen) { miss = miss " " $1 }
                   ($1 in seen) && got[$1] != $2 { miss = miss " " $1 "(" got[$1] ")" }
                   END { print substr(miss, 2) }' "$2" "$1")
}

daemon_pid=
# What the daemon finds beside the sweep (mDNS names and services, IPv6 neighbours) is left out
# of the timed scans, whose figures are the sweep's; bench/mdns_bench.sh measures the rest.
BENCH_DISCOVERY_ARGS=(--no-mdns --no-ipv6)
# Starts nodulexd in a fresh working directory $work/NAME with BENCH_DISCOVERY_ARGS and
# DAEMON_ARGS on its command line
# and the profile that make_profile writes from PROFILE-ARGS, and waits for the scan it runs at
# start-up to end. With SAMPLE_RSS=1, VmRSS is read every BENCH_RSS_SAMPLE_S meanwhile.
# Sets DIR, SCAN_US (from "Scan started - " to "Scan ended" on its console), PEAK_KB and LOG
# (its per-scan log). The daemon keeps running until stop_daemon.
run_daemon() { # name profile-args...
    DIR=$work/$1
    shift
    mkdir -p "$DIR"
    printf 'put\nget\nrun\nsee\n' >"$DIR/Nodulex.pwd"
    chmod 600 "$DIR/Nodulex.pwd"
    printf 'NodulexC %d/tcp\nNodulexV %d/tcp\n' $BENCH_CONFIG_PORT $BENCH_VIEW_PORT >"$DIR/services"
    cp "$bin/oui.lst" "$DIR/"
    "$helpers/make_profile" "$DIR/NODULEX.INI" "$@" || die "make_profile $* failed"
    flush_neighbours

    local console=$DIR/console.txt
    # ip(8) execs the daemon, so $! is the daemon's PID.
    (cd "$DIR" && exec ip netns exec "$SCAN_NS" "$bin/nodulexd" "${BENCH_DISCOVERY_ARGS[@]}" "${DAEMON_ARGS[@]}" </dev/null \
        > >(stamp >"$console") 2>&1) &
    daemon_pid=$!
    local deadline=$(($(now_us) + BENCH_SCAN_TIMEOUT_S * 1000000)) rss comm
    PEAK_KB=0
    until grep -q ' Scan ended$' "$console" 2>/dev/null; do
        kill -0 "$daemon_pid" 2>/dev/null || die "nodulexd ended early: $(cut -d' ' -f2- "$console")"
        (($(now_us) < deadline)) || die "no scan ended within $BENCH_SCAN_TIMEOUT_S s: $(cut -d' ' -f2- "$console")"
        if [[ ${SAMPLE_RSS-0} == 1 ]]; then
            # Until the exec the PID is still a shell's, whose memory is not the daemon's.
            comm=$(cat "/proc/$daemon_pid/comm" 2>/dev/null || true)
            if [[ $comm == nodulexd ]]; then
                rss=$(status_kb "$daemon_pid" VmRSS)
                ((rss <= PEAK_KB)) || PEAK_KB=$rss
            fi
            sleep "$BENCH_RSS_SAMPLE_S"
        else
            sleep 0.02 # the console's time stamps give the figure; this only notices the end
        fi
    done
    local started ended logs
    started=$(awk '$2 == "Scan" && $3 == "started" { print $1; exit }' "$console")
    ended=$(awk '$2 == "Scan" && $3 == "ended" { print $1; exit }' "$console")
    [[ -n $started ]] || die "no 'Scan started - ' on the console of $DIR"
    SCAN_US=$((ended - started))
    logs=("$DIR"/Nodulex-*.Log)
    [[ -f ${logs[0]} ]] || die "nodulexd wrote no per-scan log in $DIR"
    LOG=${logs[0]}
}

stop_daemon() {
    [[ -n $daemon_pid ]] || return 0
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
    daemon_pid=
}

# Ends a daemon still running; for the scripts' EXIT traps.
bench_cleanup() {
    if [[ -n $daemon_pid ]]; then
        kill -KILL "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
        daemon_pid=
    fi
}

# Runs a command PASSES times in the scanner namespace, the neighbour cache flushed before
# each; PARSER turns its output into "ip [mac]" lines. Sets WALL_US (the fastest pass) and
# FOUND_FILES (what each pass found).
run_peer() { # name parser command...
    local name=$1 parser=$2 pass t0 took txt
    shift 2
    WALL_US= FOUND_FILES=()
    for ((pass = 1; pass <= PASSES; pass++)); do
        echo "$name, pass $pass of $PASSES ..." >&2
        flush_neighbours
        txt=$work/${name//[^A-Za-z0-9]/_}-$pass
        t0=$(now_us)
        # fping ends with 1 when some target did not answer, as here by design.
        in_scan "$@" >"$txt.out" 2>"$txt.err" || [[ $? == 1 && $1 == fping ]] ||
            die "$* failed: $(cat "$txt.err")"
        took=$(($(now_us) - t0))
        [[ -n $WALL_US ]] && ((took >= WALL_US)) || WALL_US=$took
        "$parser" <"$txt.out" >"$txt.txt"
        FOUND_FILES+=("$txt.txt")
    done
}

# The worst of what several runs found against an expected list: sets WORST_FOUND,
# WORST_MATCHED, WORST_EXTRA and ALL_MISSING.
worst_of() { # expected-file found-file...
    local expected=$1 file pass=0 count
    shift
    count=$(wc -l <"$expected")
    WORST_FOUND=$count WORST_MATCHED=$count WORST_EXTRA=0 ALL_MISSING=
    for file; do
        compare "$expected" "$file"
        ((++pass))
        ((FOUND >= WORST_FOUND)) || WORST_FOUND=$FOUND
        ((MATCHED >= WORST_MATCHED)) || WORST_MATCHED=$MATCHED
        ((EXTRA <= WORST_EXTRA)) || WORST_EXTRA=$EXTRA
        [[ -z $MISSING ]] || ALL_MISSING+="${ALL_MISSING:+; }pass $pass: $MISSING"
    done
}

min() { printf '%s\n' "$@" | sort -n | head -1; }
