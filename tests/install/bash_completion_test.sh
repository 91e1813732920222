#!/usr/bin/env bash
# The bash completion of nodulexctl, driven as bash drives it: the words of the line so far in
# COMP_WORDS, the one being completed last, and the offers read from COMPREPLY.
#
#   bash_completion_test.sh SOURCE_DIR
set -uo pipefail

src=$1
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
 |changes check get history hosts put run see set upgrade
s|see set
--|--config-port --help --host --password-file --timeout --version --view-port
--v|--version --view-port
--host 192.0.2.10 --timeout 5 |changes check get history hosts put run see set upgrade
--view-port 7651 r|run
get --|--raw
--password-file Nodulex.pwd run -|--wait --wait-timeout
see --|--format --oui
see --oui N|NODULEX.CFR Nodulex.pwd
hosts --|--database --format --gone --site
changes --|--database --format --since --site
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
see --format |csv json text
see --format j|json
see --format = |csv json text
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
CASES
# "--password-file=" as bash splits it when the cursor is just after the "=".
got=$(offers nodulexctl --password-file = )
[[ $got == 'NODULEX.CFR Nodulex.pwd notes.txt settings' ]] ||
    { echo "FAIL: --password-file=<TAB> offers '$got'" >&2; failures=$((failures + 1)); }
got=$(offers nodulexctl see --format =)
[[ $got == 'csv json text' ]] ||
    { echo "FAIL: --format<TAB> on the '=' offers '$got'" >&2; failures=$((failures + 1)); }

((failures == 0)) || exit 1
echo "nodulexctl completion checked"
