#!/usr/bin/env bash
# The inventory page at its intended size: inventory_page_bench fills an SQLite and a
# PostgreSQL history of 300,000 hosts and 1,000,000 changes over four sites, and one site of
# 2000 hosts with 90 days of 5-minute scans, then times NX_Inventory.cgi for each kind of page
# and `nodulexctl changes --since @0` on both (bench/inventory_fill.h tells the history).
#
#   bench/inventory_page_bench.sh [--build-dir DIR] [--store sqlite|postgres|both] [--rounds N]
#                                 [--keep DIR]      (as root; DIR defaults to build)
#
# Run by hand, not by CTest: the figures depend on the machine and its load; a few minutes.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$here/../build
args=()

readonly BENCH_NAME=inventory_page_bench
# shellcheck source=bench/bench_lib.sh
. "$here/bench_lib.sh"

while (($#)); do
    case $1 in
        --build-dir)
            (($# >= 2)) || die "--build-dir needs a directory"
            build=$2
            shift 2
            ;;
        --store | --rounds | --keep)
            (($# >= 2)) || die "$1 needs a value"
            args+=("$1" "$2")
            shift 2
            ;;
        -h | --help)
            sed -n '2,10p' "$0"
            exit 0
            ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
done
build=$(cd "$build" 2>/dev/null && pwd) || die "no build directory $build"
[[ $EUID == 0 ]] || die "must run as root (the PostgreSQL server runs as nobody)"
for program in bin/NX_Inventory.cgi bin/nodulexctl bench/inventory_page_bench; do
    [[ -x $build/$program ]] || die "no $build/$program (build first: cmake --build $build)"
done
exec "$build/bench/inventory_page_bench" "$build/bin" "${args[@]}"
