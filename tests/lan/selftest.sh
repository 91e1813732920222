#!/usr/bin/env bash
# Builds the test LAN and checks, from the scanner's side, what the scan tests rely on:
# fixed MACs over ARP, silent addresses, reverse names, the routed subnet, the router's
# unreachable answer, a clean teardown, and that the default namespace is never touched.
set -euo pipefail

if [[ $EUID != 0 ]]; then
    echo "needs root (network namespaces); skipped"
    exit 77
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lan=$here/lan.sh
p=nxs$$
# A second LAN whose prefix starts with the first one's: tearing one down must spare the other.
p2=$p-w
# A third with NetBIOS peers, a fourth with IPv6.
p3=$p-nb
p4=$p-v6
cleanup() {
    "$lan" down "$p4" || true
    "$lan" down "$p3" || true
    "$lan" down "$p2" || true
    "$lan" down "$p" || true
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

default_links() { ip -o link show | awk -F': ' '{print $2}' | sort; }
links_before=$(default_links)

"$lan" up "$p"
state=/tmp/nodulex-lan-$p
[[ -z $(ip -n "$p-scan" -6 addr show dev eth0 2>/dev/null) ]] || fail "a LAN without --ipv6 has IPv6 addresses"
# shellcheck source=/dev/null
. "$state/lan.env"
[[ $(default_links) == "$links_before" ]] || fail "up changed the default namespace's links"

in_scan() { ip netns exec "$SCAN_NS" "$@"; }

# Every live host answers, and the kernel learnt exactly the MAC hosts.tsv promises.
while IFS=$'\t' read -r ns ip mac _ subnet; do
    in_scan ping -c1 -W1 -q "$ip" >/dev/null || fail "$ip ($ns) does not answer"
    if [[ $subnet == A ]]; then
        got=$(in_scan ip neigh show "$ip" dev eth0)
        [[ $got == *"lladdr $mac "* ]] || fail "$ip: expected MAC $mac, neighbour entry '$got'"
    fi
done <"$state/hosts.tsv"
[[ $(grep -c $'\tA$' "$state/hosts.tsv") == $((HOSTS_A + 1)) ]] || fail "hosts.tsv lacks subnet A rows"

# Each MAC prefix is a real vendor's, so the maker column has something to show.
if [[ -r /usr/share/ieee-data/oui.txt ]]; then
    for oui in $(cut -f3 "$state/hosts.tsv" | cut -c1-8 | tr -d : | tr a-f A-F | sort -u); do
        grep -q "^$oui " /usr/share/ieee-data/oui.txt || fail "MAC prefix $oui is not in the IEEE registry"
    done
fi

for ip in $SILENT_A; do
    ! in_scan ping -c1 -W1 -q "$ip" >/dev/null 2>&1 || fail "silent $ip answered"
    got=$(in_scan ip neigh show "$ip" dev eth0)
    [[ $got =~ (INCOMPLETE|FAILED) && $got != *lladdr* ]] || fail "silent $ip: neighbour entry '$got'"
    ! grep -q $'\t'"$ip"$'\t' "$state/hosts.tsv" || fail "silent $ip is listed as a host"
done

[[ $(in_scan getent hosts "$LONG_NAME_IP") == "$LONG_NAME_IP "*" $LONG_NAME" ]] || fail "no long name for $LONG_NAME_IP"
[[ $(in_scan getent hosts "$HTML_NAME_IP") == "$HTML_NAME_IP "*" $HTML_NAME" ]] || fail "no HTML name for $HTML_NAME_IP"
[[ $(in_scan getent hosts "$SCAN_IP") == *" $SCAN_NAME" ]] || fail "no name for the scanner"
# The resolver call the daemon makes: each row's name, and EAI_NONAME where there is none.
if command -v python3 >/dev/null; then
    in_scan python3 - "$state/hosts.tsv" <<'EOF' || fail "getnameinfo disagrees with hosts.tsv"
import socket, sys
bad = 0
for line in open(sys.argv[1]):
    ns, ip, mac, name, subnet = line.rstrip("\n").split("\t")
    try:
        got = socket.getnameinfo((ip, 0), socket.NI_NAMEREQD)[0]
    except socket.gaierror as e:
        got = "" if e.errno == socket.EAI_NONAME else "error %d" % e.errno
    if got != name:
        print("%s: expected %r, got %r" % (ip, name, got), file=sys.stderr)
        bad = 1
sys.exit(bad)
EOF
fi

[[ -z $(in_scan ip -6 addr show dev eth0) ]] || fail "the scanner's link has IPv6 addresses"
if [[ -d /etc/samba ]]; then
    [[ -z $(in_scan ls -A /etc/samba) ]] || fail "the scanner of a LAN without --netbios sees an SMB configuration"
fi

out=$(in_scan ping -c1 -W5 "$UNREACHABLE_B" 2>&1 || true)
[[ $out == *"From $ROUTER_IP "*"Destination Host Unreachable"* ]] || fail "no unreachable from the router: $out"

# The full subnet, alongside the first LAN.
t0=${EPOCHREALTIME//[!0-9]/}
"$lan" up "$p2" --hosts 250
t1=${EPOCHREALTIME//[!0-9]/}
# shellcheck source=/dev/null
last=$(. "/tmp/nodulex-lan-$p2/lan.env" && echo "$LAST_A")
ip netns exec "$p2-scan" ping -c1 -W1 -q "$last" >/dev/null || fail "last of 250 hosts ($last) does not answer"
# Tearing down the first LAN spares the second, whose names start with the first's prefix.
"$lan" down "$p"
! ip netns list | grep -qE "^$p-(lan|scan|rtr|h[0-9]+|b[0-9]+)( |$)" || fail "namespaces of $p left behind"
[[ -z $(compgen -G "/etc/netns/$p-scan") ]] || fail "/etc/netns entries of $p left behind"
[[ ! -e $state ]] || fail "state directory of $p left behind"
ip netns exec "$p2-scan" ping -c1 -W1 -q "$last" >/dev/null || fail "tearing down $p broke $p2"
[[ $(ip netns exec "$p2-scan" getent hosts "$LONG_NAME_IP") == *" $LONG_NAME" ]] || fail "tearing down $p took $p2's names"

t2=${EPOCHREALTIME//[!0-9]/}
"$lan" down "$p2"
t3=${EPOCHREALTIME//[!0-9]/}

# NetBIOS peers: each answers with the name netbios.tsv promises (nbtscan from the scanner),
# the scanner has its smb.conf, nothing of Samba's is written outside the state directory, and
# down ends every nmbd.
if command -v nmbd >/dev/null && command -v nbtscan >/dev/null; then
    samba_logs_before=$(ls -A /var/log/samba 2>/dev/null || true)
    "$lan" up "$p3" --hosts 9 --netbios
    nb=/tmp/nodulex-lan-$p3
    peers=$(wc -l <"$nb/netbios.tsv")
    ((peers == 5)) || fail "netbios.tsv lists $peers peers"
    scan_out=$(ip netns exec "$p3-scan" nbtscan -q "$SUBNET_A" 2>/dev/null)
    while IFS=$'\t' read -r ns ip name wg; do
        [[ $scan_out =~ (^|$'\n')$ip\ +$name\  ]] || fail "nbtscan does not see $name at $ip ($ns): $scan_out"
    done <"$nb/netbios.tsv"
    got=$(ip netns exec "$p3-scan" cat /etc/samba/smb.conf)
    [[ $got == *"netbios name = SCANNER"* && $got == *"workgroup = SALES"* ]] || fail "scanner smb.conf: $got"
    mapfile -t nmbd_pids < <(awk '{print $2}' "$nb/nmbd.pids")
    "$lan" down "$p3"
    for pid in "${nmbd_pids[@]}"; do
        ! kill -0 "$pid" 2>/dev/null || [[ $(ps -o stat= -p "$pid") == Z* ]] || fail "nmbd $pid still runs after down"
    done
    [[ $(ls -A /var/log/samba 2>/dev/null || true) == "$samba_logs_before" ]] || fail "nmbd wrote to /var/log/samba"
else
    echo "nmbd or nbtscan missing: NetBIOS peers not checked"
fi
# IPv6: subnet A's members answer at their link-local and fd00:: addresses at once (no DAD),
# subnet B has none (without --ipv6 no namespace has any, checked above).
"$lan" up "$p4" --hosts 3 --ipv6
while IFS=$'\t' read -r ns ip mac name sub; do
    o=${ip##*.}
    if [[ $sub == A && $ns != "$p4-scan" ]]; then
        for a in "fd00::$o" "fe80::$o%eth0"; do
            ip netns exec "$p4-scan" ping -6 -c1 -W1 -q "$a" >/dev/null || fail "$a ($ns) does not answer"
        done
    elif [[ $sub == B && $ns != "$p4-rtr" ]]; then
        [[ -z $(ip -n "$ns" -6 addr show dev eth0) ]] || fail "$ns on subnet B has IPv6 addresses"
    fi
done <"/tmp/nodulex-lan-$p4/hosts.tsv"
"$lan" down "$p4"

trap - EXIT
echo "250 hosts: up $(((t1 - t0) / 1000)) ms, down $(((t3 - t2) / 1000)) ms"
! ip netns list | grep -qE "^$p-" || fail "namespaces left behind"
[[ -z $(compgen -G "/etc/netns/$p-*") ]] || fail "/etc/netns entries left behind"
[[ ! -e /tmp/nodulex-lan-$p2 ]] || fail "state directory left behind"
[[ $(default_links) == "$links_before" ]] || fail "the default namespace's links changed"
echo "test LAN fixture: all checks passed"
