#!/usr/bin/env bash
# Every benchmark of bench/, one after the other, each on a test LAN of its own:
#
#   bench/run_all.sh [--build-dir DIR] [--slow]   (as root; DIR defaults to build)
#
# --slow adds the runs that take minutes (the one-at-a-time ICMP and /16 sweeps). Prints each
# benchmark's report in turn; exits 1 when any of them found a fault (a host missed, a client
# that did not get its file), never because of a timing. docs/benchmarks.md explains them.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build
slow=()
while (($#)); do
    case $1 in
        --build-dir)
            (($# >= 2)) || { echo "run_all: --build-dir needs a directory" >&2; exit 2; }
            build=$2
            shift 2
            ;;
        --slow) slow=(--slow); shift ;;
        *) echo "usage: run_all.sh [--build-dir DIR] [--slow]" >&2; exit 2 ;;
    esac
done

# One line per benchmark: the script and its arguments beyond --build-dir.
benches=(
    "sweep_bench.sh ${slow[*]}"
    "names_bench.sh"
    "mdns_bench.sh"
    "arp_scan_bench.sh"
    "ports_load.sh"
    "inventory_page_bench.sh"
)

status=0
for line in "${benches[@]}"; do
    read -ra bench <<<"$line"
    echo "=== bench/${bench[*]}"
    bash "$here/${bench[0]}" --build-dir "$build" "${bench[@]:1}" || status=1
    echo
done
exit "$status"
