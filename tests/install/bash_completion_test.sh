#!/usr/bin/env bash
# The bash completion of nodulexctl, driven as bash drives it: the words of the line so far in
# COMP_WORDS, the one being completed last, and the offers read from COMPREPLY.
#
#   bash_completion_test.sh SOURCE_DIR NODULEXCTL
set -uo pipefail

src=$1 nodulexctl=$2
scratch=$(mktemp -d /tmp/nodulex-completion.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
cd "$scratch" || exit 1
touch NODULEX.CFR Nodulex.pwd notes.txt
mkdir settings

# shellcheck source=../../data/bash-completion/nodulexctl
. "$src/data/bash-completion/nodulexctl"
[[ $(complete -p nodulexctl) == 'complete -F _nodulexctl nodulexctl' ]] ||
    { echo "FAIL: nodulexctl has no completion function" >&2; exit 1; }

# The offers for a line of WORDS, sorted, on one line.
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _nodulexctl
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

failures=0
# Each case: the words after "nodulexctl" (the last one being completed), "|", the offers.
while IFS='|' read -r words want; do
    [[ -n $words ]] || continue
    read -ra line <<<"$words"
    [[ $words == *' ' ]] && line+=("") # a trailing space: completing an empty word
    got=$(offers nodulexctl "${line[@]}")
    if [[ $got != "$want" ]]; then
        echo "FAIL: nodulexctl $words<TAB> offers '$got', want '$want'" >&2
        failures=$((failures + 1))
    fi
done <<'CASES'
 |changes check get history hosts put run scans see set upgrade
s|scans see set
--|--config-port --help --host --password-file --timeout --version --view-port
--v|--version --view-port
--host 192.0.2.10 --timeout 5 |changes check get history hosts put run scans see set upgrade
--view-port 7651 r|run
get --|--raw
--password-file Nodulex.pwd run -|--wait --wait-timeout
see --|--format --oui
see --oui N|NODULEX.CFR Nodulex.pwd
hosts --|--database --format --gone --site
changes --|--database --follow --format --since --site
scans --|--database --format --since --site --watch
history --s|--site
u|upgrade
upgrade --|--database
upgrade --database N|NODULEX.CFR Nodulex.pwd
changes --since |
hosts --site lab --|--database --format --gone --site
hosts --database N|NODULEX.CFR Nodulex.pwd
history --database = N|NODULEX.CFR Nodulex.pwd
changes --format j|json
run --wait-timeout |
see --format |csv json ndjson text
hosts --format n|ndjson
scans --format = |csv json ndjson text
see --format j|json
see --format = |csv json ndjson text
see --format = c|csv
--password-file N|NODULEX.CFR Nodulex.pwd
--password-file = No|Nodulex.pwd
put N|NODULEX.CFR Nodulex.pwd
--host daemon check s|settings
check |NODULEX.CFR Nodulex.pwd notes.txt settings
--config-port |
--timeout |
get |
run |
set --|
set A|ArpTO= AutoLog= AutoRun= AutoSave=
set n|NBactive= NBinterface= netbios-interfaces=
set i|Interval= interface=
set ArpTO = |12 15 3 30 45 6 60 75 9 90
set ArpTO = 1|12 15
set autorun = |no yes
set AutoRun = y|yes
set Interval = 5|5 50 55
set PingTO = 1|1 10
set TcpBeuiTO = |10 20 30 40 50
set netbios-interfaces = |0 1 2 3 4 5 6 7
set HTMLpath = N|NODULEX.CFR Nodulex.pwd
set interface = |
set ping = 10.|
set CreateHTML=y|CreateHTML=yes
set ArpTO=4|ArpTO=45
set --host 127.0.0.1 Aut|AutoLog= AutoRun= AutoSave=
--timeout 5 set AutoRun = yes CreateHTML = |no yes
CASES
# "--password-file=" as bash splits it when the cursor is just after the "=".
got=$(offers nodulexctl --password-file = )
[[ $got == 'NODULEX.CFR Nodulex.pwd notes.txt settings' ]] ||
    { echo "FAIL: --password-file=<TAB> offers '$got'" >&2; failures=$((failures + 1)); }
got=$(offers nodulexctl see --format =)
[[ $got == 'csv json ndjson text' ]] ||
    { echo "FAIL: --format<TAB> on the '=' offers '$got'" >&2; failures=$((failures + 1)); }

# Every setting name and value offered is one that nodulexctl's own check of "set" takes (it
# stops at the password file, which does not exist, before asking any daemon), and a misspelt
# one is refused there, so the check is a real one.
accepted() { # NAME=VALUE
    local message
    message=$("$nodulexctl" --host 127.0.0.1 --password-file "$scratch/none" set "$1" 2>&1 >/dev/null)
    [[ $message != *'set argument'* ]]
}
accepted 'ArpTO=7' && { echo "FAIL: nodulexctl set took ArpTO=7" >&2; failures=$((failures + 1)); }
for name in $(offers nodulexctl set ''); do
    name=${name%=}
    values=$(offers nodulexctl set "$name" = '')
    [[ $name == HTMLpath || $name == TEXTpath ]] && values=report.htm
    [[ $name == ping || $name == interface ]] && values=10.77.0.2
    [[ -n $values ]] || { echo "FAIL: set $name=<TAB> offers nothing" >&2; failures=$((failures + 1)); }
    for value in $values; do
        accepted "$name=$value" || { echo "FAIL: set $name=$value<TAB> is offered but refused" >&2; failures=$((failures + 1)); }
    done
done

((failures == 0)) || exit 1
echo "nodulexctl completion checked"
