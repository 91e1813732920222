#!/usr/bin/env bash
# One avahi-daemon as a host's mDNS responder, in that host's network namespace and a mount
# namespace of its own (its own /run and services folder): no system service or file is
# touched.
#
#   mdns_responder.sh start NS DIR HOSTNAME TYPE:PORT:INSTANCE...   prints the daemon's PID
#
# DIR (made by the caller, removed by it) holds its configuration, services and log. The daemon
# is ended by that PID (and `lan.sh down` ends whatever still runs in the LAN's namespaces).
set -euo pipefail

die() { echo "mdns_responder.sh: $*" >&2; exit 1; }
[[ ${1:-} == start && $# -ge 4 ]] || die "usage: start NS DIR HOSTNAME [TYPE:PORT:INSTANCE]..."
ns=$2 dir=$3 host=$4
shift 4
command -v avahi-daemon >/dev/null || die "needs avahi-daemon (apt-get install avahi-daemon)"
mkdir -p "$dir/services"
cat >"$dir/avahi-daemon.conf" <<CONF
[server]
host-name=$host
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=no
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
[reflector]
enable-reflector=no
[rlimits]
CONF
n=0
for service in "$@"; do
    IFS=: read -r type port instance <<<"$service"
    n=$((n + 1))
    cat >"$dir/services/s$n.service" <<SVC
<?xml version="1.0" standalone='no'?>
<service-group>
  <name>$instance</name>
  <service><type>$type</type><port>$port</port></service>
</service-group>
SVC
done
# The daemon reads its services from /etc/avahi/services and keeps its PID file under /run:
# both are bound to DIR's in the private mount namespace only.
ip netns exec "$ns" unshare --mount --propagation private sh -c '
    mount -t tmpfs tmpfs /run && [ -d /etc/avahi/services ] &&
    mount --bind "$1/services" /etc/avahi/services &&
    exec avahi-daemon -f "$1/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits \
        --no-proc-title' sh "$dir" >"$dir/log" 2>&1 &
echo $!
