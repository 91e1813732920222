#!/usr/bin/env bash
# Sets the Nodulex service up after `cmake --install`, as the Debian package's postinst does:
# the system user nodulex, the working directory /var/lib/nodulex (mode 0750) with links to
# oui.lst, oui-blocks.lst and the port names' file services and a password file of random
# passwords (mode 0600), the web gateway's directory /var/lib/nodulex-gateway and the
# inventory page's /var/lib/nodulex-inventory. Safe to run again: what is there already is kept, passwords included. Starts nothing.
#
#   tools/install-service.sh [--prefix DIR] [--root DIR]
#     --prefix DIR   the prefix cmake --install used (default /usr/local)
#     --root DIR     set up the tree under DIR instead of this machine: a staging root, which
#                    needs its own etc/passwd, etc/group, etc/shadow and etc/gshadow
#
# Then: systemctl enable --now nodulexd.service (see the operator's guide).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
usage() {
    echo "usage: $0 [--prefix DIR] [--root DIR]" >&2
    exit 2
}

prefix=/usr/local
root=
while (($#)); do
    case $1 in
        --prefix) (($# >= 2)) || usage; prefix=$2; shift ;;
        --root) (($# >= 2)) || usage; root=$2; shift ;;
        *) usage ;;
    esac
    shift
done
[[ $prefix == /* ]] || { echo "install-service: --prefix must be an absolute path" >&2; exit 2; }
if [[ -n $root ]]; then
    root=$(cd "$root" && pwd)
    [[ $root != / ]] || root=
fi
if [[ $EUID != 0 ]]; then
    echo "install-service: run this as root (it makes a system user and owns files to it)" >&2
    exit 1
fi
[[ -x $root$prefix/sbin/nodulexd ]] || {
    echo "install-service: $root$prefix/sbin/nodulexd is missing; run cmake --install first" >&2
    exit 1
}

NODULEX_ROOT=$root
NODULEX_DATADIR=$prefix/share/nodulex
NODULEX_CGI_PROGRAM=$prefix/libexec/nodulex/NX_View.cgi
# shellcheck source=../data/debian/nodulex-setup.sh
. "$top/data/debian/nodulex-setup.sh"
nodulex_setup

if [[ -z $root && -d /run/systemd/system ]]; then
    systemctl daemon-reload
fi
nodulex_say "start the daemon with: systemctl enable --now $NODULEX_UNIT"
