#!/usr/bin/env bash
# The built client programs as an operator or a packaging check runs them: --help and --version
# print and end with status 0 without a display (no DISPLAY, no QT_QPA_PLATFORM), an unknown
# option is one line on standard error with status 1, and the gateway and the inventory page run
# by a web server keep to their CGI pages whatever their arguments. -h and -V are --help and
# --version in each of them and in nodulexctl.
#
#   program_options_test.sh VERSION CFGNODX VIEWNX NX_VIEW_CGI NX_INVENTORY_CGI NODULEXCTL
set -euo pipefail

version=$1 cfgnodx=$2 viewnx=$3 gateway=$4 inventory=$5 ctl=$6
scratch=$(mktemp -d /tmp/nodulex-options.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs PROGRAM with ARGS in an empty environment (plus the VAR=VALUE words before --), from
# the scratch folder; sets status, out and err. A program that waits is ended after 10 s.
run() { # [VAR=VALUE...] -- PROGRAM ARGS...
    local environment=()
    while [[ $1 != -- ]]; do environment+=("$1"); shift; done
    shift
    status=0
    (cd "$scratch" && exec env -i "${environment[@]}" timeout -k 2 10 "$@" \
        </dev/null >"$scratch/out" 2>"$scratch/err") || status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
}

for program in "$cfgnodx" "$viewnx" "$gateway" "$inventory"; do
    name=${program##*/}
    run -- "$program" --help
    [[ $status == 0 && $out == "usage: $name"* && $out == *--version* && -z $err ]] ||
        fail "$name --help: status $status, output '$out', errors '$err'"
    run -- "$program" --version
    [[ $status == 0 && $out == "$name (Nodulex) $version" && -z $err ]] ||
        fail "$name --version: status $status, output '$out', errors '$err'"
    for option in --bogus --help=1 --version2; do
        run -- "$program" "$option"
        [[ $status == 1 && -z $out && $err == "$name: unknown option \"$option\"; usage: $name"* &&
            $(wc -l <"$scratch/err") == 1 ]] ||
            fail "$name $option: status $status, output '$out', errors '$err'"
    done
done

# The short forms print what the long ones do, and end the same way.
for program in "$cfgnodx" "$viewnx" "$gateway" "$inventory" "$ctl"; do
    for pair in "-h --help" "-V --version"; do
        read -r short long <<<"$pair"
        run -- "$program" "$long"
        long_status=$status long_out=$out
        run -- "$program" "$short"
        [[ $status == 0 && $long_status == 0 && -n $out && $out == "$long_out" && -z $err ]] ||
            fail "${program##*/} $short: status $status, output '$out', errors '$err'"
    done
done

# The window programs with their address and port: --help or -h among them still only prints.
for program in "$cfgnodx" "$viewnx"; do
    for help in --help -h; do
        run -- "$program" 192.0.2.1 "$help" 7651
        [[ $status == 0 && $out == "usage: ${program##*/} ADDRESS PORT"* ]] ||
            fail "${program##*/} with $help among its arguments: status $status"
    done
done

# Run by a web server the command line is not looked at: words of a query may arrive there.
page_start=$'Content-type:text/html\n\n<html>'
for environment in REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1; do
    for option in --help --version --bogus -h -V; do
        run "$environment" -- "$gateway" "$option"
        [[ $status == 0 && $out == "$page_start"* && $out == *'</html>' && -z $err ]] ||
            fail "NX_View.cgi $option with $environment: status $status, output '$out'"
    done
done
# By hand without options: the page of a request that is no POST, as always.
run -- "$gateway"
[[ $status == 0 && $out == "$page_start"*"NX_View can use POST only."* ]] ||
    fail "NX_View.cgi without options or CGI environment: status $status, output '$out'"

# The inventory page likewise: its CGI answer (here: not set up, no NX_Inventory.conf).
inventory_start=$'Status: 500 Internal Server Error\nContent-Type: text/html; charset=utf-8\n'
for environment in REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1; do
    for option in --help --version --bogus -h -V; do
        run "$environment" -- "$inventory" "$option"
        [[ $status == 0 && $out == "$inventory_start"* && $out == *'</html>' ]] ||
            fail "NX_Inventory.cgi $option with $environment: status $status, output '$out'"
    done
done
run -- "$inventory"
[[ $status == 0 && $out == "$inventory_start"*"is not set up: NX_Inventory.conf"* ]] ||
    fail "NX_Inventory.cgi without options or CGI environment: status $status, output '$out'"

((failures == 0)) || exit 1
echo "options of cfgnodx, viewnx, NX_View.cgi, NX_Inventory.cgi and nodulexctl checked"
