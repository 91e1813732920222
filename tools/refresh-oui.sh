#!/usr/bin/env bash
# Rebuilds the manufacturer lists oui.lst and oui-blocks.lst from the IEEE registries that the
# ieee-data package installs, into the directories the programs run in. Installed as
# nodulex-refresh-oui.
#
#   nodulex-refresh-oui [--registry FILE] [--generator PROGRAM] [DIR...]
#     --registry FILE      the registry's oui.txt (default: /var/lib/ieee-data/oui.txt, which
#                          update-ieee-data refreshes, else /usr/share/ieee-data/oui.txt);
#                          oui-blocks.lst is made from the block registries beside it (mam.txt,
#                          oui36.txt, iab.txt)
#     --generator PROGRAM  make_oui_lst (default: the installed one, or build/bin/ of the
#                          source tree this script is in)
#     DIR...               where to put oui.lst (default: the daemon's working directory
#                          /var/lib/nodulex and, when it exists, the web gateway's
#                          /var/lib/nodulex-gateway)
#
# Each list replaces the one in DIR (or the link to the shipped list) in one rename. Without any
# block registry beside oui.txt, oui-blocks.lst stays as it is. The programs read the lists at
# start: restart the daemon afterwards (systemctl restart nodulexd).
set -euo pipefail

here=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
usage() {
    echo "usage: nodulex-refresh-oui [--registry FILE] [--generator PROGRAM] [DIR...]" >&2
    exit 2
}

registry=
generator=
dirs=()
while (($#)); do
    case $1 in
        --registry) (($# >= 2)) || usage; registry=$2; shift ;;
        --generator) (($# >= 2)) || usage; generator=$2; shift ;;
        -*) usage ;;
        *) dirs+=("$1") ;;
    esac
    shift
done

if [[ -z $registry ]]; then
    registry=/usr/share/ieee-data/oui.txt
    [[ ! -r /var/lib/ieee-data/oui.txt ]] || registry=/var/lib/ieee-data/oui.txt
fi
[[ -r $registry ]] || {
    echo "nodulex-refresh-oui: the registry $registry is missing (apt-get install ieee-data)" >&2
    exit 1
}
# The registries of 28- and 36-bit blocks, which ieee-data keeps beside oui.txt.
block_registries=()
registry_dir=$(dirname -- "$registry")
for name in mam.txt oui36.txt iab.txt; do
    [[ ! -r $registry_dir/$name ]] || block_registries+=("$registry_dir/$name")
done
if ((${#block_registries[@]} == 0)); then
    echo "nodulex-refresh-oui: no block registries (mam.txt, oui36.txt, iab.txt) beside $registry; oui-blocks.lst is left as it is" >&2
fi
if [[ -z $generator ]]; then
    generator=$here/../libexec/nodulex/make_oui_lst
    [[ -x $generator ]] || generator=$here/../build/bin/make_oui_lst
fi
[[ -x $generator ]] || { echo "nodulex-refresh-oui: make_oui_lst not found" >&2; exit 1; }
if ((${#dirs[@]} == 0)); then
    dirs=(/var/lib/nodulex)
    [[ ! -d /var/lib/nodulex-gateway ]] || dirs+=(/var/lib/nodulex-gateway)
fi

umask 022
for dir in "${dirs[@]}"; do
    [[ -d $dir ]] || { echo "nodulex-refresh-oui: $dir is not a directory" >&2; exit 1; }
    dir=$(cd "$dir" && pwd -P)
    # The working directories belong to the programs' users. The list is made in a folder of
    # our own beside DIR and renamed in, so that no file they placed is ever written through.
    work=$(mktemp -d "${dir%/*}/.nodulex-oui.XXXXXX")
    if "$generator" "$registry" "$work/oui.lst" && mv -f "$work/oui.lst" "$dir/oui.lst"; then
        echo "nodulex-refresh-oui: $dir/oui.lst rebuilt from $registry ($(wc -l <"$dir/oui.lst") makers)"
    else
        rm -rf -- "$work"
        echo "nodulex-refresh-oui: $dir/oui.lst not rebuilt" >&2
        exit 1
    fi
    if ((${#block_registries[@]})); then
        if "$generator" --blocks "${block_registries[@]}" "$work/oui-blocks.lst" &&
            mv -f "$work/oui-blocks.lst" "$dir/oui-blocks.lst"; then
            echo "nodulex-refresh-oui: $dir/oui-blocks.lst rebuilt from ${block_registries[*]} ($(wc -l <"$dir/oui-blocks.lst") blocks)"
        else
            rm -rf -- "$work"
            echo "nodulex-refresh-oui: $dir/oui-blocks.lst not rebuilt" >&2
            exit 1
        fi
    fi
    rm -rf -- "$work"
done
