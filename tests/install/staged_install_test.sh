#!/usr/bin/env bash
# Installs the build into a staging root with cmake --install and tools/install-service.sh and
# checks the tree; then runs the staged daemon the way its systemd unit would (its user, working
# directory, capabilities, no console) in a test LAN and sees a scan complete.
#
#   staged_install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

src=$1 build=$2
# shellcheck source=install_lib.sh
. "$src/tests/install/install_lib.sh"
need_root
for tool in groff:groff-base systemd-analyze:systemd logrotate:logrotate; do
    command -v "${tool%%:*}" >/dev/null || fail "needs ${tool%%:*} (apt-get install ${tool#*:})"
done

lan=$src/tests/lan/lan.sh
prefix=nxi$$
daemon_pid=
make_scratch
cleanup() {
    if [[ -n $daemon_pid ]]; then
        kill "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    bash "$lan" down "$prefix" >/dev/null 2>&1 || true
    rm -rf -- "$SCRATCH"
}
trap cleanup EXIT

root=$SCRATCH/root
stage_build "$build" "$root"
seed_system_files "$root" "$src"
bash "$src/tools/install-service.sh" --prefix /usr --root "$root" 2>"$SCRATCH/setup.log" ||
    { cat "$SCRATCH/setup.log" >&2; fail "install-service.sh failed"; }

# --- The programs, lists, samples and documents, where the system looks for them.
for program in usr/sbin/nodulexd usr/bin/cfgnodx usr/bin/viewnx usr/libexec/nodulex/NX_View.cgi \
    usr/libexec/nodulex/NX_Inventory.cgi usr/libexec/nodulex/make_oui_lst usr/sbin/nodulex-refresh-oui; do
    [[ -f $root/$program && -x $root/$program ]] || fail "$program is not an installed program"
done
for list in oui.lst oui-blocks.lst; do
    cmp -s "$build/bin/$list" "$root/usr/share/nodulex/$list" || fail "the installed $list is not the built one"
done
for sample in services NodulexP.cmd NX_View.allow NX_Inventory.conf www/index.html \
    lighttpd/nodulex-gateway.conf lighttpd/nodulex-inventory.conf; do
    cmp -s "$src/data/$sample" "$root/usr/share/nodulex/$sample" || fail "sample $sample is not installed"
done
for page in man8/nodulexd.8 man1/cfgnodx.1 man1/viewnx.1 man8/NX_View.cgi.8 man8/NX_Inventory.cgi.8 \
    man8/nodulex-refresh-oui.8; do
    file=$root/usr/share/man/$page
    [[ -f $file ]] || fail "manual page $page is missing"
    warnings=$(groff -man -Tutf8 -ww -z "$file" 2>&1) || true
    [[ -z $warnings ]] || fail "manual page $page: $warnings"
done
# The viewer looks for its help book in ../share/nodulex/help from its own folder; the documents
# that the book links to lie beside it.
book=$root/usr/bin/../share/nodulex/help/operators-guide.md
cmp -s "$src/docs/operators-guide.md" "$book" || fail "the help book is not where viewnx looks for it"
while read -r target; do
    [[ -e $root/usr/share/nodulex/help/$target ]] || fail "the help book links to $target, which is not installed"
done < <(grep -oE '\]\([^):#]+\)' "$book" | sed -E 's/^\]\((.*)\)$/\1/' | sort -u)
# Each package's documents folder has the copyright file and the Debian changelog.
for package in nodulex nodulex-common nodulex-gui; do
    doc=$root/usr/share/doc/$package
    cmp -s "$src/data/debian/copyright" "$doc/copyright" || fail "$package: the copyright file is not installed"
    [[ $(zcat "$doc/changelog.Debian.gz" | head -1) == "nodulex ("* ]] || fail "$package: no Debian changelog"
done
cmp -s "$src/data/bash-completion/nodulexctl" "$root/usr/share/bash-completion/completions/nodulexctl" ||
    fail "the bash completion of nodulexctl is not installed"
# Modes: programs 0755, everything else 0644, folders 0755; nothing writable by group or others.
odd=$(cd "$root/usr" && find . \( -type d ! -perm 0755 \) -o \( -type f \( -path './*bin/*' -o -path './libexec/*' \) ! -perm 0755 \) \
    -o \( -type f ! -path './*bin/*' ! -path './libexec/*' ! -perm 0644 \))
[[ -z $odd ]] || fail "installed with other modes: $odd"

# --- The service unit: its paths lead to what was installed, and systemd takes it as it is.
unit=$root/usr/lib/systemd/system/nodulexd.service
[[ -f $unit ]] || fail "nodulexd.service is not installed"
setting() { sed -n "s/^$1=//p" "$unit"; }
[[ $(setting ExecStart) == '/usr/sbin/nodulexd $NODULEX_OPTIONS' ]] || fail "ExecStart is '$(setting ExecStart)'"
read -r program _ <<<"$(setting ExecStart)"
[[ $(setting EnvironmentFile) == -/etc/default/nodulexd ]] || fail "EnvironmentFile is '$(setting EnvironmentFile)'"
for limit in LimitNOFILE TasksMax MemoryMax; do
    [[ -n $(setting $limit) ]] || fail "the unit sets no $limit"
done
# The daemon's options and the log rotation: installed once, and an install over the
# operator's own kept.
defaults=$root/etc/default/nodulexd
rotation=$root/etc/logrotate.d/nodulex
cmp -s "$src/data/default/nodulexd" "$defaults" || fail "/etc/default/nodulexd is not the shipped one"
cmp -s "$src/data/logrotate/nodulex" "$rotation" || fail "/etc/logrotate.d/nodulex is not the shipped one"
for file in "$defaults" "$rotation"; do
    cp -p "$file" "$SCRATCH/${file##*/}.shipped"
    echo "# the operator's own" >>"$file"
    cp -p "$file" "$SCRATCH/${file##*/}.edited"
done
stage_build "$build" "$root"
for file in "$defaults" "$rotation"; do
    cmp -s "$file" "$SCRATCH/${file##*/}.edited" || fail "installing again replaced the operator's ${file#"$root"}"
    cp -p "$SCRATCH/${file##*/}.shipped" "$file"
done
[[ $(setting WorkingDirectory) == /var/lib/nodulex ]] || fail "WorkingDirectory is '$(setting WorkingDirectory)'"
[[ $(setting AmbientCapabilities) == "CAP_NET_RAW CAP_NET_ADMIN" ]] || fail "AmbientCapabilities is '$(setting AmbientCapabilities)'"
[[ $(setting StandardInput) == null ]] || fail "StandardInput is '$(setting StandardInput)'"
# Verified in a root of its own that holds this machine's units and the staged daemon, so that
# the unit's dependencies and program resolve; warnings count as failures.
verify_root=$SCRATCH/verify
mkdir -p "$verify_root/usr/lib/systemd" "$verify_root/usr/sbin" "$verify_root/usr/bin"
ln -s usr/lib "$verify_root/lib"
ln -s usr/bin "$verify_root/bin"
cp /bin/kill "$verify_root/usr/bin/" # ExecReload's
cp -r /lib/systemd/system "$verify_root/usr/lib/systemd/"
cp "$unit" "$verify_root/usr/lib/systemd/system/"
cp "$root/usr/sbin/nodulexd" "$verify_root/usr/sbin/"
verdict=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$verify_root" \
    /usr/lib/systemd/system/nodulexd.service 2>&1) || fail "systemd-analyze verify: $verdict"
[[ -z $verdict ]] || fail "systemd-analyze verify: $verdict"

# --- What the set-up made: the user, the working directory, passwords, lists, port names.
user=$(setting User)
uid=$(root_entry "$root" passwd "$user" 3)
gid=$(root_entry "$root" passwd "$user" 4)
[[ -n $uid && $uid != 0 ]] || fail "the unit's user $user was not made"
[[ $(root_entry "$root" group "$(setting Group)" 3) == "$gid" ]] || fail "the unit's group is not the user's"
[[ $(root_entry "$root" passwd "$user" 6) == /var/lib/nodulex &&
    $(root_entry "$root" passwd "$user" 7) == /usr/sbin/nologin ]] || fail "$user: wrong home or shell"
work=$root/var/lib/nodulex
[[ $(stat -c '%a %u %g' "$work") == "750 $uid $gid" ]] || fail "working directory: $(stat -c '%a %u %g' "$work")"
check_password_file "$work/Nodulex.pwd" "$uid"
for list in oui.lst oui-blocks.lst; do
    [[ $(readlink "$work/$list") == /usr/share/nodulex/$list ]] || fail "$list in the working directory is no link to the list"
done
check_services_link "$root" "$src"
cmp -s "$root/etc/services" "$SCRATCH/etc.orig/services" || fail "the set-up changed /etc/services"
gateway=$root/var/lib/nodulex-gateway
[[ $(stat -c '%a %u %G' "$gateway") == "1770 0 www-data" ]] || fail "gateway directory: $(stat -c '%a %u %G' "$gateway")"
[[ $(readlink "$gateway/NX_View.cgi") == /usr/libexec/nodulex/NX_View.cgi ]] || fail "gateway: no link to the program"
# The list of allowed daemons is a sample the operator puts in place; as set up, any is allowed.
[[ ! -e $gateway/NX_View.allow && ! -L $gateway/NX_View.allow ]] || fail "gateway: a list of allowed daemons is in effect"
grep -qxF '#127.0.0.1:7651' "$root/usr/share/nodulex/NX_View.allow" || fail "the sample list does not offer the local daemon"
[[ $(readlink "$gateway/oui-blocks.lst") == /usr/share/nodulex/oui-blocks.lst ]] || fail "gateway: no link to the block list"
snippet=$root/etc/lighttpd/conf-available/50-nodulex-gateway.conf
grep -qF '"/var/lib/nodulex-gateway/NX_View.cgi"' "$snippet" || fail "the lighttpd snippet does not run the program in its directory"
grep -qF '"/usr/share/nodulex/www/"' "$snippet" || fail "the lighttpd snippet does not serve the start page"
grep -qF '"Cache-Control" => "no-store"' "$snippet" || fail "the lighttpd snippet lets the page be cached"
# The inventory page's directory: root's, only read by the web server, with the program and no
# configuration in effect until the operator puts one there.
inventory=$root/var/lib/nodulex-inventory
[[ $(stat -c '%a %u %g' "$inventory") == "755 0 0" ]] || fail "inventory directory: $(stat -c '%a %u %g' "$inventory")"
[[ $(readlink "$inventory/NX_Inventory.cgi") == /usr/libexec/nodulex/NX_Inventory.cgi ]] ||
    fail "inventory: no link to the program"
[[ ! -e $inventory/NX_Inventory.conf ]] || fail "inventory: a configuration is in effect"
grep -qxF '#database = /var/lib/nodulex/Nodulex.db' "$root/usr/share/nodulex/NX_Inventory.conf" ||
    fail "the sample configuration does not offer the daemon's database"
inventory_snippet=$root/etc/lighttpd/conf-available/50-nodulex-inventory.conf
grep -qF '"/inventory/" => "/var/lib/nodulex-inventory/"' "$inventory_snippet" ||
    fail "the inventory snippet does not run the program in its directory"
grep -qF '/usr/share/nodulex/NX_Inventory.conf' "$inventory_snippet" ||
    fail "the inventory snippet does not name the installed sample"
if command -v lighttpd >/dev/null; then
    printf 'server.document-root = "%s"\nserver.port = 8080\n' "$SCRATCH" >"$SCRATCH/lighttpd.conf"
    # Beside Debian's own cgi snippet, as a server that has it enabled loads both.
    debian_cgi=/etc/lighttpd/conf-available/10-cgi.conf
    [[ ! -f $debian_cgi ]] || printf 'include "%s"\n' "$debian_cgi" >>"$SCRATCH/lighttpd.conf"
    printf 'include "%s"\n' "$snippet" "$inventory_snippet" >>"$SCRATCH/lighttpd.conf"
    lighttpd -tt -f "$SCRATCH/lighttpd.conf" >/dev/null || fail "lighttpd does not take the snippets"
fi

# --- Running the set-up again changes nothing; an operator's own services file stays.
cp -p "$work/Nodulex.pwd" "$SCRATCH/pwd.before"
cp -p "$root/etc/passwd" "$SCRATCH/passwd.before"
rm "$work/services"
printf 'NodulexC 7750/tcp\n' >"$work/services"
bash "$src/tools/install-service.sh" --prefix /usr --root "$root" 2>/dev/null || fail "install-service.sh failed when run again"
cmp -s "$work/Nodulex.pwd" "$SCRATCH/pwd.before" || fail "running the set-up again changed the passwords"
cmp -s "$root/etc/services" "$SCRATCH/etc.orig/services" || fail "running the set-up again changed /etc/services"
cmp -s "$root/etc/passwd" "$SCRATCH/passwd.before" || fail "running the set-up again changed the users"
[[ ! -L $work/services && $(cat "$work/services") == 'NodulexC 7750/tcp' ]] || fail "running the set-up again replaced the operator's services file"
rm "$work/services"
ln -s /usr/share/nodulex/services "$work/services"

# --- nodulex-refresh-oui: new lists replace the links, never written through a planted file.
ln -s "$SCRATCH/victim" "$work/oui.lst.tmp"
ln -s "$SCRATCH/victim" "$work/oui-blocks.lst.tmp"
"$root/usr/sbin/nodulex-refresh-oui" --registry /usr/share/ieee-data/oui.txt "$work" >/dev/null ||
    fail "nodulex-refresh-oui failed"
for list in oui.lst oui-blocks.lst; do
    [[ -f $work/$list && ! -L $work/$list ]] || fail "nodulex-refresh-oui left no $list in the working directory"
    cmp -s "$work/$list" "$build/bin/$list" || fail "the refreshed $list differs from the one the build made"
done
[[ ! -e $SCRATCH/victim ]] || fail "nodulex-refresh-oui wrote through a link in the working directory"
rm -f "$work/oui.lst.tmp" "$work/oui-blocks.lst.tmp"
ls -d "$root"/var/lib/.nodulex-oui.* >/dev/null 2>&1 && fail "nodulex-refresh-oui left its work folder behind"

# --- The staged daemon in the scanner namespace of a test LAN, with the unit's settings: its
# user without supplementary groups, the two capabilities as ambient ones and nothing else in
# the bounding set, no new privileges, the unit's umask, HOME from the user's entry, the
# working directory, standard input from /dev/null. ip netns exec puts the staged
# /etc/services, which names no port of ours, over the machine's, so the ports come from the
# working directory's services file (the link made outside a staging root leads to this
# machine's /usr/share/nodulex, so here it is the installed file itself).
bash "$lan" up "$prefix" --hosts 5 >"$SCRATCH/lan.log" 2>&1 || { cat "$SCRATCH/lan.log" >&2; fail "lan.sh up"; }
# shellcheck source=/dev/null
. "/tmp/nodulex-lan-$prefix/lan.env"
cp "$root/etc/services" "/etc/netns/$SCAN_NS/services"
cp --remove-destination "$root/usr/share/nodulex/services" "$work/services"
install -o "$uid" -g "$gid" -m 0640 "$root/usr/share/nodulex/NodulexP.cmd" "$work/NodulexP.cmd"
caps=$(setting AmbientCapabilities | tr 'A-Z ' 'a-z,' | sed -E 's/(^|,)cap_/\1+/g')
bounding=$(setting CapabilityBoundingSet | tr 'A-Z ' 'a-z,' | sed -E 's/(^|,)cap_/\1+/g')
[[ $(setting NoNewPrivileges) == yes ]] || fail "the unit lets the daemon gain privileges"
# NODULEX_OPTIONS as systemd hands it over: read from the file, split into words.
envfile=$(setting EnvironmentFile)
read -ra options <<<"$(. "$root${envfile#-}" && printf '%s' "$NODULEX_OPTIONS")"
[[ ${options[*]} == "--keep-logs 672 --settings /etc/nodulex/nodulexd.conf --window 256 --watch" ]] ||
    fail "the shipped options are '${options[*]}'"
conf=$root${options[3]}
cmp -s "$src/data/nodulexd.conf" "$conf" || fail "${options[3]} is not the shipped one"
# The shipped settings with the demo LAN's interface and ping range and the post-scan script,
# where the service user reads them.
settings=$work/test-settings.conf
sed 's/^AutoLog = no$/AutoLog = yes/' "$conf" >"$SCRATCH/settings.conf"
printf 'interface = %s\nping = 10.78.0.10-10.78.0.12\n' "$SCAN_IP" >>"$SCRATCH/settings.conf"
install -o "$uid" -g "$gid" -m 0640 "$SCRATCH/settings.conf" "$settings"
options[3]=$settings
out=$SCRATCH/console.txt
(
    cd "$root$(setting WorkingDirectory)"
    umask "$(setting UMask)"
    exec ip netns exec "$SCAN_NS" setpriv --reuid="$uid" --regid="$gid" --clear-groups \
        --inh-caps="$caps" --ambient-caps="$caps" --bounding-set="-all,$bounding" --no-new-privs \
        env -i HOME="$root$(root_entry "$root" passwd "$user" 6)" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        "$root$program" "${options[@]}" </dev/null >"$out" 2>&1
) &
daemon_pid=$!
for _ in $(seq 1 150); do
    grep -q '^Scan ended$' "$out" 2>/dev/null && break
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.2
done
grep -q '^Scan ended$' "$out" || { cat "$out" >&2; fail "the staged daemon completed no scan"; }
grep -q '^Nodulex[CV][[:space:]]' "/etc/netns/$SCAN_NS/services" && fail "the namespace's /etc/services names our ports"
[[ $(ip netns exec "$SCAN_NS" ss -Hltn '( sport = :7650 or sport = :7651 )' | wc -l) == 2 ]] ||
    fail "the daemon does not listen on the ports of its working directory's services file"
kill "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
daemon_pid=

# Only the daemon's fixed console lines.
unexpected=$(grep -vE '^(Nodulex 2\.8\.0|Enter Ctrl-C for exit|Successful bind to Nodulex[CV] port|Scan started - [0-9/]{10} [0-9:]{8}|Scan ended)$' "$out" || true)
[[ -z $unexpected ]] || fail "unexpected console output: $unexpected"
[[ $(grep -c '^Successful bind to Nodulex[CV] port$' "$out") == 2 ]] || fail "the ports were not both served"
logs=("$work"/Nodulex-*.Log)
[[ -f ${logs[0]} ]] || fail "no per-scan log in the working directory"
log=${logs[0]}
[[ $(stat -c %u "$log") == "$uid" ]] || fail "the per-scan log is not the service user's"
# Every host of subnet A answered ARP (with its MAC, as the neighbour cache gave it), and the
# routed hosts of the ping range answered ICMP echo: both capabilities worked.
while IFS=$'\t' read -r _ ip mac _ subnet; do
    if [[ $ip == "$ROUTER_IP_B" ]]; then
        continue # outside the ping range
    elif [[ $subnet == A ]]; then
        want=$(printf '%-15s %s' "$ip" "$(tr -d : <<<"$mac" | sed -E 's/^(....)(....)(....)$/\1-\2-\3/')")
        grep -qF "$want" "$log" || fail "the scan did not find $ip with $mac"
    else
        grep -qE "^${ip//./\\.} " "$log" || fail "the ping range did not find $ip"
    fi
done <"/tmp/nodulex-lan-$prefix/hosts.tsv"
grep -qE ' S$' "$work/postscan.log" 2>/dev/null || fail "the post-scan script did not run in the working directory"

# --- The rotation of the common log, by logrotate in the staged working directory: copied and
# truncated in place, so that the daemon goes on appending to the same file; an empty log stays.
# The staging root's user is not this machine's, so this copy of the file runs as root.
common=$work/Nodulex.Log
printf 'first scan\r\nsecond scan\r\n' >"$common"
chown "$uid:$gid" "$common"
inode=$(stat -c %i "$common")
grep -qE '^[[:space:]]+su nodulex nodulex$' "$rotation" || fail "the rotation does not run as the service user"
sed -e "s|^/var/lib/nodulex/|$work/|" -e 's/^\([[:space:]]*su\) nodulex nodulex$/\1 root root/' \
    "$rotation" >"$SCRATCH/logrotate.conf"
grep -qF "$common {" "$SCRATCH/logrotate.conf" || fail "the rotation is not for /var/lib/nodulex/Nodulex.Log"
rotate() { logrotate --state "$SCRATCH/logrotate.state" --force "$SCRATCH/logrotate.conf" ||
    fail "logrotate refused the rotation"; }
rotate
[[ $(stat -c %i "$common") == "$inode" && ! -s $common ]] || fail "the rotation did not empty Nodulex.Log in place"
[[ $(zcat "$common.1.gz") == $'first scan\r\nsecond scan\r' ]] || fail "the rotated log is not Nodulex.Log.1.gz"
rotate
[[ ! -e $common.2.gz ]] || fail "an empty Nodulex.Log was rotated"

echo "staged install, unit and daemon run checked"
