#!/usr/bin/env bash
# The test LAN: a bridge namespace, a scanner, a router and one namespace per host,
# all built with batched ip(8) commands. Nothing of it lives in the default namespace.
#
#   lan.sh up PREFIX [--hosts N] [--state DIR] [--netbios] [--ipv6]
#                                                build (tears down PREFIX first); --netbios
#                                                adds Samba nmbd peers and the scanner's smb.conf;
#                                                --ipv6 gives subnet A link-local and fd00::/64
#                                                addresses
#   lan.sh down PREFIX [--state DIR]             stop its processes, remove everything
#   lan.sh exec PREFIX CMD...                    run CMD in the scanner namespace
#
# Layout and addressing: docs/test-lan.md.
set -euo pipefail

readonly SUBNET_A=10.77.0.0/24 SUBNET_B=10.78.0.0/24
readonly NET_A=10.77.0 NET_B=10.78.0
readonly ROUTER_IP=$NET_A.1 ROUTER_IP_B=$NET_B.1 SCAN_IP=$NET_A.2
readonly ROUTER_MAC=00:00:0c:4d:00:01 ROUTER_MAC_B=00:00:0c:4e:00:01 SCAN_MAC=00:1b:21:4d:00:02
# Silent addresses sit between live hosts; the address fill skips them.
readonly SILENT_OCTETS=(15 33)
readonly UNREACHABLE_B=$NET_B.20
readonly HOSTS_B=3 MAX_HOSTS=250 DOMAIN=nodulex.test
# Real vendors' prefixes (all in the IEEE registry), so the maker column has something to find.
# 70:b3:d5 is the registry's own prefix: with the subnet byte 4d its MACs lie in the 36-bit
# block 70:b3:d5:4d:0 of Codewerk GmbH (4e on subnet B: Microvideo), whose owner oui-blocks.lst names.
readonly VENDORS=(00:00:0c 00:50:56 00:03:93 00:1b:21 00:e0:4c 3c:5a:b4 70:b3:d5)
# A name longer than 63 characters (its first label at the DNS maximum of 63), and one
# that a web page must escape.
readonly LONG_NAME=this-reverse-name-is-deliberately-longer-than-sixty-three-chars.$DOMAIN
readonly HTML_NAME="q&a<b>\"c'd.$DOMAIN"
# NetBIOS peers (--netbios): host index, NetBIOS name, workgroup. Three servers of SALES (one
# with a name of the full 15 characters), one of DEV that is also DEV's domain master browser,
# and a computer of another workgroup that only a session makes known.
readonly NB_PEERS=("1 SALESSRV1 SALES" "3 SALESSRV2 SALES" "5 SALESLONGNAME15 SALES"
    "7 DEVSRV1 DEV" "9 CLIENT1 HOME")
readonly NB_MIN_HOSTS=9 NB_DC_WORKGROUP=DEV
readonly SCAN_NETBIOS=SCANNER SCAN_WORKGROUP=SALES SCAN_OTHER_DOMAINS="SALES DEV"
readonly NB_WAIT_S=40
# IPv6 (--ipv6), on subnet A only: every member gets fe80::O and fd00::O, O being the last
# byte of its IPv4 address written as is (10.77.0.12 is fd00::12).
readonly ULA_NET=fd00: LINK_LOCAL_NET=fe80:

die() { echo "lan.sh: $*" >&2; exit 1; }

usage() {
    echo "usage: lan.sh up PREFIX [--hosts N] [--state DIR] [--netbios] [--ipv6] | down PREFIX [--state DIR] | exec PREFIX CMD..." >&2
    exit 2
}

check_prefix() {
    [[ $1 =~ ^[A-Za-z0-9_][A-Za-z0-9_.-]{0,31}$ ]] || die "bad prefix '$1' (letters, digits, _ . -; at most 32)"
}

# Every namespace of PREFIX, and nothing of another prefix that merely starts the same way.
own_re() { printf '^%s-(lan|scan|rtr|h[0-9]+|b[0-9]+)$' "${1//./\\.}"; }

own_namespaces() {
    local re
    re=$(own_re "$1")
    ip netns list 2>/dev/null | awk '{print $1}' | grep -E "$re" || true
}

# Host k (1-based) of subnet A: .10 upwards skipping the silent addresses, then .3 to .9,
# so 250 hosts fill the /24 apart from router, scanner and silent addresses.
octets_a() {
    local n=$1 o s out=()
    for o in $(seq 10 254) $(seq 3 9); do
        for s in "${SILENT_OCTETS[@]}"; do [[ $o == "$s" ]] && continue 2; done
        out+=("$o")
        ((${#out[@]} == n)) && break
    done
    echo "${out[@]}"
}

# Sets NAME for host k of a subnet; empty for a host without a reverse name.
host_name() { # subnet octet index
    local subnet=$1 o=$2 k=$3
    NAME=
    if [[ $subnet == A ]]; then
        case $k in
            2) NAME=$LONG_NAME ;;
            4) NAME=$HTML_NAME ;;
            # Every third host has no name, as on a real LAN where not every address has a PTR.
            *) ((k % 3 == 0)) || printf -v NAME 'pc%03d.%s' "$o" "$DOMAIN" ;;
        esac
    else
        ((k == 2)) || printf -v NAME 'srv%03d.%s' "$o" "$DOMAIN"
    fi
}

# Sets MAC: the vendor prefix cycles, the rest says subnet and address.
host_mac() { # index subnet-byte octet
    printf -v MAC '%s:%s:00:%02x' "${VENDORS[($1 - 1) % ${#VENDORS[@]}]}" "$2" "$3"
}

# Ends the nmbd peers that up recorded, each only while its PID still lives in its namespace.
stop_peers() {
    local state=$1 ns pid
    [[ -f $state/.nodulex-lan && -f $state/nmbd.pids ]] || return 0
    while read -r ns pid; do
        [[ $(ip netns identify "$pid" 2>/dev/null) == "$ns" ]] && kill -TERM "$pid" 2>/dev/null || true
    done <"$state/nmbd.pids"
}

down() {
    local prefix=$1 state=$2 nss pids round
    stop_peers "$state"
    mapfile -t nss < <(own_namespaces "$prefix")
    if ((${#nss[@]})); then
        # ip netns del does not end processes; a zombie drops its namespace, so re-listing
        # until empty also works for children that nobody has reaped yet.
        for round in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21; do
            mapfile -t pids < <(printf 'netns pids %s\n' "${nss[@]}" | ip -force -b - 2>/dev/null |
                grep -vx -e "$$" -e "$BASHPID" -e "$PPID" || true)
            ((${#pids[@]})) || break
            if ((round == 1)); then
                kill -TERM "${pids[@]}" 2>/dev/null || true
            elif ((round >= 11)); then
                kill -KILL "${pids[@]}" 2>/dev/null || true
            fi
            sleep 0.1
        done
        printf 'netns del %s\n' "${nss[@]}" | ip -force -b - >/dev/null 2>&1 || true
    fi
    local re d
    re=$(own_re "$prefix")
    for d in /etc/netns/"$prefix"-*; do
        if [[ -d $d && ${d##*/} =~ $re ]]; then rm -rf -- "$d"; fi
    done
    # Only a directory this script made is removed, never one a caller happened to name.
    if [[ -f $state/.nodulex-lan ]]; then
        rm -rf -- "$state"
    fi
    return 0
}

# Tears down a half-built LAN when up fails or is interrupted.
UP_PREFIX='' UP_STATE=''
on_up_exit() {
    local rc=$?
    trap - EXIT
    ((rc == 0)) || down "$UP_PREFIX" "$UP_STATE"
    exit "$rc"
}

now_us() { local t=${EPOCHREALTIME//[!0-9]/}; echo $((10#$t)); }

# The smb.conf of one peer: bound to its own address, no browser elections, and every directory
# Samba writes to inside DIR.
peer_conf() { # dir name workgroup address
    local d=$1 extra=
    [[ $3 == "$NB_DC_WORKGROUP" ]] && extra="   domain master = yes"
    cat <<EOF2
[global]
   netbios name = $2
   workgroup = $3
   interfaces = $4/24
   bind interfaces only = yes
   local master = no
   preferred master = no
   os level = 0
   dns proxy = no
$extra
   lock directory = $d/lock
   state directory = $d/state
   cache directory = $d/cache
   pid directory = $d/pid
   private dir = $d/private
   ncalrpc dir = $d/ncalrpc
   nmbd:socket dir = $d/sock
   log file = $d/log/log.nmbd
   logging = file
   log level = 1
EOF2
}

# Starts one nmbd per peer and records it in nmbd.pids and netbios.tsv. Reads up's host
# arrays h_ns and h_ip, where host k is at index k + 1 (the router's two rows come first).
start_peers() { # state
    local state=$1 peer k name wg ns ip d
    for peer in "${NB_PEERS[@]}"; do
        read -r k name wg <<<"$peer"
        ns=${h_ns[k + 1]} ip=${h_ip[k + 1]} d=$state/nmbd/${h_ns[k + 1]}
        mkdir -p "$d"/{lock,state,cache,pid,private,ncalrpc,sock,log}
        peer_conf "$d" "$name" "$wg" "$ip" >"$d/smb.conf"
        ip netns exec "$ns" nmbd -F --no-process-group -l "$d/log" -s "$d/smb.conf" \
            </dev/null >"$d/log/console.txt" 2>&1 &
        echo "$ns $!" >>"$state/nmbd.pids"
        printf '%s\t%s\t%s\t%s\n' "$ns" "$ip" "$name" "$wg" >>"$state/netbios.tsv"
    done
}

# Waits until every peer answers broadcast queries for its server name and its workgroup, and
# the domain master browser for its workgroup's <1b> name. nmbd answers broadcasts only once it
# has registered a name, a few seconds after its start (about 9 s for <1b>); until then it
# answers unicast queries all the same, so those prove nothing.
wait_for_peers() { # state scanner-ns
    local state=$1 scan=$2 q=$1/nmbd/query ns ip name wg deadline want n
    mkdir -p "$q"/{lock,state,cache,pid,private,log}
    printf '[global]\n   lock directory = %s/lock\n   state directory = %s/state\n   cache directory = %s/cache\n   pid directory = %s/pid\n   private dir = %s/private\n' \
        "$q" "$q" "$q" "$q" "$q" >"$q/smb.conf"
    deadline=$((SECONDS + NB_WAIT_S))
    while IFS=$'\t' read -r ns ip name wg; do
        want=("$name#20" "$wg#00")
        [[ $wg != "$NB_DC_WORKGROUP" ]] || want+=("$wg#1b")
        for n in "${want[@]}"; do
            until ip netns exec "$scan" nmblookup -s "$q/smb.conf" -l "$q/log" -B "$NET_A.255" \
                "$n" </dev/null 2>/dev/null | grep -q "^$ip "; do
                ((SECONDS < deadline)) || die "nmbd of $ns does not answer for $n"
                sleep 0.2
            done
        done
    done <"$state/netbios.tsv"
}

# The scanner's own SMB configuration: ip netns exec puts /etc/netns/NS/samba over /etc/samba.
# Without --netbios the directory stays empty, so the scanner has no SMB configuration at all.
scanner_samba() { # etc-dir netbios
    [[ -d /etc/samba ]] || return 0
    mkdir -p "$1/samba"
    if (($2)); then
        printf '[global]\n   netbios name = %s\n   workgroup = %s\n   nodulex:other domains = %s\n' \
            "$SCAN_NETBIOS" "$SCAN_WORKGROUP" "$SCAN_OTHER_DOMAINS" >"$1/samba/smb.conf"
    fi
}

# Keeps IPv6 on in a namespace, whatever the machine's defaults, with no duplicate address
# detection holding the addresses back; run before its interfaces are made.
ipv6_sysctls() { # ns
    ip netns exec "$1" sysctl -q -w net.ipv6.conf.all.disable_ipv6=0 \
        net.ipv6.conf.default.disable_ipv6=0 net.ipv6.conf.all.accept_dad=0 \
        net.ipv6.conf.default.accept_dad=0 >/dev/null
}

# The ip(8) batch lines that give eth0 of a subnet A member its two IPv6 addresses.
ipv6_addresses() { # octet
    echo "addr add $LINK_LOCAL_NET:$1/64 dev eth0 nodad"
    echo "addr add $ULA_NET:$1/64 dev eth0 nodad"
}

up() {
    local prefix=$1 n=$2 state=$3 netbios=$4 ipv6=$5
    ((n >= 1 && n <= MAX_HOSTS)) || die "--hosts must be 1..$MAX_HOSTS"
    ((!netbios || n >= NB_MIN_HOSTS)) || die "--netbios needs --hosts $NB_MIN_HOSTS or more"
    ((!netbios)) || { command -v nmbd && command -v nmblookup; } >/dev/null ||
        die "--netbios needs Samba's nmbd and nmblookup (apt-get install samba)"
    local t0 lan=$prefix-lan scan=$prefix-scan rtr=$prefix-rtr
    t0=$(now_us)
    down "$prefix" "$state"
    if [[ -e $state && -n $(ls -A "$state") ]]; then
        die "state directory $state exists and is not a test LAN's"
    fi

    UP_PREFIX=$prefix UP_STATE=$state
    trap on_up_exit EXIT
    trap 'exit 130' INT TERM HUP
    mkdir -p -- "$state"
    : >"$state/.nodulex-lan"
    local work=$state/.build
    mkdir -p "$work"

    # One row per live host; the router counts, it answers on both subnets.
    local -a h_ns=("$rtr" "$rtr") h_ip=("$ROUTER_IP" "$ROUTER_IP_B") h_mac=("$ROUTER_MAC" "$ROUTER_MAC_B")
    local -a h_name=("router.$DOMAIN" "router-b.$DOMAIN") h_sub=(A B) octs
    local k o NAME MAC
    read -ra octs <<<"$(octets_a "$n")"
    for ((k = 1; k <= n; k++)); do
        o=${octs[k - 1]}
        host_mac "$k" 4d "$o"
        host_name A "$o" "$k"
        h_ns+=("$prefix-h$k") h_ip+=("$NET_A.$o") h_mac+=("$MAC") h_name+=("$NAME") h_sub+=(A)
    done
    for ((k = 1; k <= HOSTS_B; k++)); do
        o=$((9 + k))
        host_mac "$k" 4e "$o"
        host_name B "$o" "$k"
        h_ns+=("$prefix-b$k") h_ip+=("$NET_B.$o") h_mac+=("$MAC") h_name+=("$NAME") h_sub+=(B)
    done

    local -a nss=("$lan" "$scan" "$rtr" "${h_ns[@]:2}")
    printf 'netns add %s\n' "${nss[@]}" | ip -b -
    if ((ipv6)); then
        export -f ipv6_sysctls
        printf '%s\n' "${nss[@]:1}" | xargs -P 32 -I{} bash -c 'ipv6_sysctls "$1"' _ {}
    fi

    ifup() { # dev addr
        echo "link set dev $1 addrgenmode none"
        echo "link set dev $1 up"
        echo "addr add $2 dev $1"
    }
    # Bridge namespace: one bridge per subnet, one veth per namespace; the far end is made
    # straight inside its namespace with its fixed MAC. addrgenmode cannot go into link add.
    {
        port() { # name bridge peer-ns peer-name peer-mac
            echo "link add name $1 master $2 type veth peer name $4 netns $3 address $5"
            echo "link set dev $1 addrgenmode none"
            echo "link set dev $1 up"
        }
        local br
        for br in brA brB; do
            echo "link add name $br type bridge"
            echo "link set dev $br addrgenmode none"
            echo "link set dev $br up"
        done
        port scan brA "$scan" eth0 $SCAN_MAC
        port rtra brA "$rtr" eth0 $ROUTER_MAC
        port rtrb brB "$rtr" eth1 $ROUTER_MAC_B
        for ((k = 2; k < ${#h_ns[@]}; k++)); do
            port "${h_ns[k]#"$prefix"-}" "br${h_sub[k]}" "${h_ns[k]}" eth0 "${h_mac[k]}"
        done
    } >"$work/$lan"
    {
        echo "link set dev lo up"
        ifup eth0 "$SCAN_IP/24"
        ((!ipv6)) || ipv6_addresses "${SCAN_IP##*.}"
        echo "route add $SUBNET_B via $ROUTER_IP"
    } >"$work/$scan"
    {
        echo "link set dev lo up"
        ifup eth0 "$ROUTER_IP/24"
        ((!ipv6)) || ipv6_addresses "${ROUTER_IP##*.}"
        ifup eth1 "$ROUTER_IP_B/24"
    } >"$work/$rtr"
    for ((k = 2; k < ${#h_ns[@]}; k++)); do
        {
            echo "link set dev lo up"
            ifup eth0 "${h_ip[k]}/24"
            [[ $ipv6 == 0 || ${h_sub[k]} != A ]] || ipv6_addresses "${h_ip[k]##*.}"
            if [[ ${h_sub[k]} == A ]]; then
                echo "route add default via $ROUTER_IP"
            else
                echo "route add default via $ROUTER_IP_B"
            fi
        } >"$work/${h_ns[k]}"
    done

    ip -n "$lan" -b "$work/$lan"
    # One ip process per namespace; side by side they take a fraction of the time.
    printf '%s\n' "${nss[@]:1}" | xargs -P 32 -I{} ip -n {} -b "$work/{}"
    ip netns exec "$rtr" sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'

    # Only the scanner looks names up. Its own hosts file gives the reverse names and no DNS
    # server is asked (an address without a name is EAI_NONAME, as with NXDOMAIN); resolv.conf
    # points at loopback all the same, so no look-up can leave the namespace.
    local etc=/etc/netns/$scan
    mkdir -p "$etc"
    {
        echo "127.0.0.1 localhost"
        echo "::1 localhost"
        echo "$SCAN_IP scanner.$DOMAIN"
        for ((k = 0; k < ${#h_ns[@]}; k++)); do
            [[ -z ${h_name[k]} ]] || echo "${h_ip[k]} ${h_name[k]}"
        done
    } >"$etc/hosts"
    echo "nameserver 127.0.0.1" >"$etc/resolv.conf"
    if [[ -f /etc/nsswitch.conf ]]; then
        sed 's/^hosts:.*/hosts:          files/' /etc/nsswitch.conf >"$etc/nsswitch.conf"
    else
        echo "hosts:          files" >"$etc/nsswitch.conf"
    fi
    scanner_samba "$etc" "$netbios"

    for ((k = 0; k < ${#h_ns[@]}; k++)); do
        printf '%s\t%s\t%s\t%s\t%s\n' "${h_ns[k]}" "${h_ip[k]}" "${h_mac[k]}" "${h_name[k]}" "${h_sub[k]}"
    done >"$state/hosts.tsv"
    local silent=() s v
    for s in "${SILENT_OCTETS[@]}"; do silent+=("$NET_A.$s"); done
    for v in PREFIX=$prefix STATE_DIR=$state LAN_NS=$lan SCAN_NS=$scan ROUTER_NS=$rtr \
        SUBNET_A=$SUBNET_A SUBNET_B=$SUBNET_B SCAN_IF=eth0 SCAN_IP=$SCAN_IP SCAN_MAC=$SCAN_MAC \
        "SCAN_NAME=scanner.$DOMAIN" ROUTER_IP=$ROUTER_IP ROUTER_MAC=$ROUTER_MAC \
        ROUTER_IP_B=$ROUTER_IP_B ROUTER_MAC_B=$ROUTER_MAC_B HOSTS_A=$n HOSTS_B=$HOSTS_B \
        FIRST_A=$NET_A.${octs[0]} LAST_A=$NET_A.${octs[n - 1]} "SILENT_A=${silent[*]}" \
        UNREACHABLE_B=$UNREACHABLE_B "LONG_NAME=$LONG_NAME" "LONG_NAME_IP=${octs[1]:+$NET_A.${octs[1]}}" \
        "HTML_NAME=$HTML_NAME" "HTML_NAME_IP=${octs[3]:+$NET_A.${octs[3]}}" \
        "UNNAMED_IP=${octs[2]:+$NET_A.${octs[2]}}" NETBIOS=$netbios \
        SCAN_NETBIOS=$SCAN_NETBIOS SCAN_WORKGROUP=$SCAN_WORKGROUP \
        "SCAN_OTHER_DOMAINS=$SCAN_OTHER_DOMAINS" IPV6=$ipv6; do
        s=${v#*=}
        printf "%s='%s'\n" "${v%%=*}" "${s//\'/\'\\\'\'}"
    done >"$state/lan.env"
    rm -rf "$work"
    if ((netbios)); then
        start_peers "$state"
        wait_for_peers "$state" "$scan"
    fi

    trap - EXIT INT TERM HUP
    local dt=$(($(now_us) - t0)) peers=
    ((!netbios)) || peers=", ${#NB_PEERS[@]} nmbd peers"
    printf 'lan.sh: %s up: %d hosts on %s, %d on %s%s, state in %s (%d.%02d s)\n' "$prefix" "$n" \
        $SUBNET_A $HOSTS_B $SUBNET_B "$peers" "$state" $((dt / 1000000)) $((dt / 10000 % 100)) >&2
}

main() {
    (($# >= 2)) || usage
    local cmd=$1 prefix=$2
    shift 2
    check_prefix "$prefix"
    case $cmd in
        exec)
            (($#)) || usage
            exec ip netns exec "$prefix-scan" "$@"
            ;;
        up | down) ;;
        *) usage ;;
    esac
    [[ $EUID == 0 ]] || die "must run as root"
    local n=30 state=/tmp/nodulex-lan-$prefix netbios=0 ipv6=0
    while (($#)); do
        case $1 in
            --hosts) (($# >= 2)) || usage; [[ $2 =~ ^[0-9]+$ ]] || die "--hosts needs a number"; n=$((10#$2)); shift 2 ;;
            --state) (($# >= 2)) || usage; state=$2; shift 2 ;;
            --netbios) netbios=1; shift ;;
            --ipv6) ipv6=1; shift ;;
            *) usage ;;
        esac
    done
    [[ -n $state && $state != / ]] || die "bad state directory"
    if [[ $cmd == up ]]; then up "$prefix" "$n" "$state" "$netbios" "$ipv6"; else down "$prefix" "$state"; fi
}

main "$@"
