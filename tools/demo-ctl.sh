#!/usr/bin/env bash
# Runs nodulexctl against the demo that tools/run.sh started. The demo's daemon listens only
# inside the demo LAN's scanner namespace, so nodulexctl runs there, with the demo's password
# file, history database and ports; needs root, as the demo does.
#
#   tools/demo-ctl.sh COMMAND [ARGUMENTS]    e.g. see, run --wait, hosts, changes --since 1h
#
# Any nodulexctl option may come first (a later --config-port wins over the demo's). For tests,
# NODULEX_DEMO_DIR, NODULEX_DEMO_PREFIX and NODULEX_DEMO_BIN name another demo folder, LAN and
# build.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
work=${NODULEX_DEMO_DIR:-$top/demo-run}
prefix=${NODULEX_DEMO_PREFIX:-nodulex-demo}
ctl=${NODULEX_DEMO_BIN:-$top/build/bin}/nodulexctl

die() { echo "demo-ctl: $*" >&2; exit 1; }

(($#)) || die "usage: demo-ctl.sh COMMAND [ARGUMENTS] (nodulexctl's; try: demo-ctl.sh --help)"
[[ $EUID == 0 ]] || die "the demo runs in network namespaces: run this as root (sudo bash $0 ...)"
[[ -x $ctl ]] || die "no $ctl: build it first (bash tools/run.sh does)"
[[ -f $work/Nodulex.pwd && -e /run/netns/$prefix-scan ]] ||
    die "no demo running ($work, namespace $prefix-scan): start it with bash tools/run.sh"

# The port of service NAME in the demo's services file, which its daemon reads.
demo_port() {
    awk -v name="$1" '$1 == name { split($2, p, "/"); print p[1]; exit }' "$work/services"
}
config_port=$(demo_port NodulexC)
view_port=$(demo_port NodulexV)
[[ -n $config_port && -n $view_port ]] || die "$work/services names no NodulexC and NodulexV ports"

# The demo's own files, whatever this shell's environment names. The manufacturer list comes
# from the build, beside the program.
export NODULEX_PASSWORD_FILE=$work/Nodulex.pwd NODULEX_DATABASE=$work/Nodulex.db
exec bash "$top/tests/lan/lan.sh" exec "$prefix" "$ctl" --config-port "$config_port" \
    --view-port "$view_port" "$@"
