#!/usr/bin/env bash
# Builds the Debian packages nodulex and nodulex-gui with CPack from the build tree, inspects
# their control data and contents, runs lintian on them, and takes them through install,
# reinstall, remove and purge with dpkg against a staging root (dpkg --root, maintainer scripts run with DPKG_ROOT), so that nothing of this
# machine is touched.
#
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

src=$1 build=$2
# shellcheck source=install_lib.sh
. "$src/tests/install/install_lib.sh"
need_root
for tool in lintian dpkg-parsechangelog:dpkg-dev objdump:binutils; do
    command -v "${tool%%:*}" >/dev/null || fail "needs ${tool%%:*} (apt-get install ${tool#*:})"
done
make_scratch
trap 'rm -rf -- "$SCRATCH"' EXIT

(cd "$build" && cpack -G DEB -B "$SCRATCH/package" >"$SCRATCH/cpack.log" 2>&1) ||
    { cat "$SCRATCH/cpack.log" >&2; fail "cpack -G DEB failed"; }
find_deb() { # package
    local found=("$SCRATCH/package/$1"_*.deb)
    [[ -f ${found[0]} ]] || fail "cpack made no $1_*.deb"
    echo "${found[0]}"
}
server=$(find_deb nodulex)
gui=$(find_deb nodulex-gui)
[[ $(find "$SCRATCH/package" -maxdepth 1 -name '*.deb' | wc -l) == 2 ]] ||
    fail "cpack made other packages: $(ls "$SCRATCH/package")"

# --- Control data. The version is the top entry of the Debian changelog, whose upstream part
# is the project's.
field() { dpkg-deb -f "$1" "$2"; }
version=$(sed -nE 's/^project\(Nodulex VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")
changelog=$(sed -nE '1s/^nodulex \(([^)]+)\) .*/\1/p' "$src/data/debian/changelog.in")
[[ $changelog == "$version"-* ]] || fail "the changelog's top entry is $changelog, the project is $version"
for deb in "$server" "$gui"; do
    name=$(field "$deb" Package)
    [[ $(field "$deb" Version) == "$changelog" ]] || fail "$name: Version is '$(field "$deb" Version)', want $changelog"
    [[ $(field "$deb" Architecture) == "$(dpkg --print-architecture)" ]] || fail "$name: Architecture is '$(field "$deb" Architecture)'"
    maintainer=$(field "$deb" Maintainer)
    address='^[^<@]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$'
    [[ $maintainer =~ $address && $maintainer != *localhost* && $maintainer != *'<root@'* ]] ||
        fail "$name: Maintainer '$maintainer' is no mail address lintian takes"
done
[[ $(field "$server" Package) == nodulex && $(field "$gui" Package) == nodulex-gui ]] ||
    fail "the packages are $(field "$server" Package) and $(field "$gui" Package)"
depends=$(field "$server" Depends)
for need in netbase passwd libregina3 libsqlite3-0 libc6; do
    [[ $depends == *"$need"* ]] || fail "nodulex: Depends lacks $need: $depends"
done
# A server without a desktop: nothing of Qt, asked for or linked.
relations=$(for f in Pre-Depends Depends Recommends; do field "$server" "$f"; done | tr '\n' ' ')
[[ $relations != *qt* && $relations != *Qt* ]] || fail "nodulex asks for Qt: $relations"
gui_depends=$(field "$gui" Depends)
[[ $gui_depends == *"nodulex (= $changelog)"* && $gui_depends == *libqt6widgets6* ]] ||
    fail "nodulex-gui: Depends is '$gui_depends'"

control=$SCRATCH/control
dpkg-deb -e "$server" "$control"
[[ $(sort "$control/conffiles") == $'/etc/default/nodulexd\n/etc/lighttpd/conf-available/50-nodulex-gateway.conf\n/etc/lighttpd/conf-available/50-nodulex-inventory.conf\n/etc/logrotate.d/nodulex\n/etc/nodulex/nodulexd.conf' ]] ||
    fail "conffiles: $(cat "$control/conffiles")"
for script in postinst prerm postrm; do
    [[ $(stat -c %a "$control/$script") == 755 ]] || fail "$script is not mode 0755"
    bash -n "$control/$script" || fail "$script does not parse"
    grep -q '@[A-Z_][A-Z_]*@' "$control/$script" && fail "$script holds an unfilled placeholder"
done
# The set-up is the server package's: the GUI package has no scripts and no conffiles.
dpkg-deb -e "$gui" "$SCRATCH/gui-control"
[[ $(ls "$SCRATCH/gui-control" | tr '\n' ' ') == 'control md5sums ' ]] ||
    fail "nodulex-gui's control data holds: $(ls "$SCRATCH/gui-control")"

# --- Contents: what cmake --install stages, manual pages compressed, split between the two
# packages without overlap; no passwords and nothing under /var, which the maintainer scripts
# make.
stage=$SCRATCH/stage
stage_build "$build" "$stage"
(cd "$stage" && find . ! -type d | sed -E 's|^\./|/|; s|(/share/man/.*)$|\1.gz|' | sort) >"$SCRATCH/staged.txt"
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort; }
files_of "$server" >"$SCRATCH/server.txt"
files_of "$gui" >"$SCRATCH/gui.txt"
both=$(comm -12 "$SCRATCH/server.txt" "$SCRATCH/gui.txt")
[[ -z $both ]] || fail "files in both packages: $both"
diff "$SCRATCH/staged.txt" <(sort "$SCRATCH/server.txt" "$SCRATCH/gui.txt") >&2 ||
    fail "the packages' files differ from the staged install"
[[ $(tr '\n' ' ' <"$SCRATCH/gui.txt") == '/usr/bin/cfgnodx /usr/bin/viewnx /usr/share/doc/nodulex-gui/changelog.Debian.gz /usr/share/doc/nodulex-gui/copyright /usr/share/man/man1/cfgnodx.1.gz /usr/share/man/man1/viewnx.1.gz ' ]] ||
    fail "nodulex-gui holds: $(cat "$SCRATCH/gui.txt")"
unpacked=$SCRATCH/unpacked
for deb in "$server" "$gui"; do
    name=$(field "$deb" Package)
    mkdir -p "$unpacked/$name"
    dpkg-deb -x "$deb" "$unpacked/$name"
    [[ $(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u) == root/root ]] || fail "$name holds files not owned by root"
    # Programs 0755 in the program folders, everything else 0644; folders 0755.
    odd=$(cd "$unpacked/$name" && find . \( -type d ! -perm 0755 \) -o \( -type f -path './usr/*bin/*' ! -perm 0755 \) \
        -o \( -type f -path './usr/libexec/*' ! -perm 0755 \) -o \( -type f ! -path './usr/*bin/*' ! -path './usr/libexec/*' ! -perm 0644 \))
    [[ -z $odd ]] || fail "$name: files with other modes: $odd"
    for page in "$unpacked/$name"/usr/share/man/*/*.gz; do
        gzip -t "$page" || fail "${page#"$unpacked"} is no gzip file"
    done
    doc=$unpacked/$name/usr/share/doc/$name
    cmp -s "$doc/copyright" "$src/data/debian/copyright" || fail "$name: no copyright file in its doc folder"
    # gzip -9n: no file name (flag 0x08) and no time stamp in the header.
    [[ $(od -A n -t x1 -N 8 "$doc/changelog.Debian.gz" | tr -d ' \n') == 1f8b080000000000 ]] ||
        fail "$name: changelog.Debian.gz is not compressed with gzip -9n"
    [[ $(zcat "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Maintainer) == "$(field "$deb" Maintainer)" ]] ||
        fail "$name: the changelog's maintainer is not the package's"
done
# Nothing the server package runs links Qt.
while read -r program; do
    if objdump -p "$program" 2>/dev/null | grep -qE 'NEEDED +libQt'; then
        fail "nodulex: ${program#"$unpacked/nodulex"} links Qt"
    fi
done < <(find "$unpacked/nodulex" -type f -perm -0100)

# --- lintian: no errors; its warnings are shown.
lint_status=0
lint=$(lintian --no-tag-display-limit "$server" "$gui" 2>&1) || lint_status=$?
((lint_status <= 1)) || fail "lintian could not check the packages: $lint"
grep -E '^W: ' <<<"$lint" >&2 || true
errors=$(grep -E '^E: ' <<<"$lint" || true)
[[ -z $errors ]] || fail "lintian: $errors"

# --- The maintainer scripts through dpkg's own sequence, against a staging root. Anything that
# would start or enable a service is recorded instead of run.
root=$SCRATCH/root
mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers} "$root/var/log"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
seed_system_files "$root" "$src"
shims=$SCRATCH/shims
mkdir -p "$shims"
for tool in systemctl deb-systemd-invoke deb-systemd-helper invoke-rc.d service; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$SCRATCH/service-calls.txt" >"$shims/$tool"
    chmod 755 "$shims/$tool"
done
pkg() {
    PATH=$shims:$PATH dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless \
        --force-depends "$@" >>"$SCRATCH/dpkg.log" 2>&1 || { cat "$SCRATCH/dpkg.log" >&2; fail "dpkg $*"; }
}

pkg -i "$server"
pkg -i "$gui"
[[ -x $root/usr/bin/viewnx && -x $root/usr/bin/cfgnodx && -f $root/usr/share/doc/nodulex/operators-guide.md ]] ||
    fail "the viewer, the console or the viewer's help book is not installed"
[[ -f $root/etc/logrotate.d/nodulex ]] || fail "no logrotate file"
uid=$(root_entry "$root" passwd nodulex 3)
gid=$(root_entry "$root" passwd nodulex 4)
[[ -n $uid && $(root_entry "$root" passwd nodulex 7) == /usr/sbin/nologin ]] || fail "postinst made no system user nodulex"
(( uid < 1000 )) || fail "nodulex is not a system user (uid $uid)"
work=$root/var/lib/nodulex
[[ $(stat -c '%a %u %g' "$work") == "750 $uid $gid" ]] || fail "working directory: $(stat -c '%a %u %g' "$work")"
check_password_file "$work/Nodulex.pwd" "$uid"
for list in oui.lst oui-blocks.lst; do
    [[ $(readlink "$work/$list") == /usr/share/nodulex/$list && -f $root/usr/share/nodulex/$list ]] ||
        fail "the working directory's $list does not lead to the installed list"
done
check_services "$root/etc/services" "$SCRATCH/etc.orig/services" "$src/data/services"
[[ $(readlink "$root/var/lib/nodulex-gateway/NX_View.cgi") == /usr/libexec/nodulex/NX_View.cgi &&
    -x $root/usr/libexec/nodulex/NX_View.cgi ]] || fail "the gateway's link does not lead to the installed program"
[[ $(readlink "$root/var/lib/nodulex-inventory/NX_Inventory.cgi") == /usr/libexec/nodulex/NX_Inventory.cgi &&
    -x $root/usr/libexec/nodulex/NX_Inventory.cgi ]] || fail "the inventory page's link does not lead to the installed program"

# Installing again (dpkg's upgrade path) keeps passwords, users and entries.
cp -p "$work/Nodulex.pwd" "$SCRATCH/pwd.before"
cp -p "$root/etc/passwd" "$SCRATCH/passwd.before"
cp -p "$root/etc/services" "$SCRATCH/services.before"
pkg -i "$server"
pkg -i "$gui"
cmp -s "$work/Nodulex.pwd" "$SCRATCH/pwd.before" || fail "reinstalling changed the passwords"
cmp -s "$root/etc/passwd" "$SCRATCH/passwd.before" || fail "reinstalling changed the users"
cmp -s "$root/etc/services" "$SCRATCH/services.before" || fail "reinstalling changed /etc/services"

# The operator enabled the unit and the lighttpd snippets, configured the inventory page, and
# the daemon wrote a report.
mkdir -p "$root/etc/systemd/system/multi-user.target.wants" "$root/etc/lighttpd/conf-enabled"
ln -s /usr/lib/systemd/system/nodulexd.service "$root/etc/systemd/system/multi-user.target.wants/nodulexd.service"
ln -s ../conf-available/50-nodulex-gateway.conf "$root/etc/lighttpd/conf-enabled/50-nodulex-gateway.conf"
ln -s ../conf-available/50-nodulex-inventory.conf "$root/etc/lighttpd/conf-enabled/50-nodulex-inventory.conf"
install -m 0644 "$root/usr/share/nodulex/NX_Inventory.conf" "$root/var/lib/nodulex-inventory/NX_Inventory.conf"
install -o "$uid" -g "$gid" -m 0644 /dev/null "$work/Nodulex.Log"

# Removing the GUI leaves the server as it is; removing the server takes the programs and
# keeps passwords, reports and settings for a reinstall.
pkg -r nodulex-gui
[[ ! -e $root/usr/bin/viewnx && -x $root/usr/sbin/nodulexd && -f $work/Nodulex.pwd ]] ||
    fail "removing nodulex-gui touched the server"
pkg -r nodulex
[[ ! -e $root/usr/sbin/nodulexd ]] || fail "removing left the daemon"
[[ -f $work/Nodulex.pwd && -f $work/Nodulex.Log ]] || fail "removing took the working directory"
[[ -f $root/var/lib/nodulex-inventory/NX_Inventory.conf ]] || fail "removing took the inventory page's configuration"
for conffile in /etc/lighttpd/conf-available/50-nodulex-gateway.conf \
    /etc/lighttpd/conf-available/50-nodulex-inventory.conf /etc/default/nodulexd /etc/logrotate.d/nodulex \
    /etc/nodulex/nodulexd.conf; do
    [[ -f $root$conffile ]] || fail "removing took the conffile $conffile"
done

# Purging leaves the root as it was: no files of the package, its user and entries gone,
# and no link left that would break systemd or lighttpd.
pkg --purge nodulex-gui
pkg --purge nodulex
for f in passwd group shadow gshadow services; do
    cmp -s "$root/etc/$f" "$SCRATCH/etc.orig/$f" || fail "after the purge /etc/$f is not as it was"
done
left=$(cd "$root" && find . \( -path ./var/lib/dpkg -o -path ./var/log \) -prune -o ! -type d -print |
    grep -vxE '\./etc/(passwd|group|shadow|gshadow|login\.defs|services)-?' || true)
[[ -z $left ]] || fail "the purge left: $left"

[[ ! -s $SCRATCH/service-calls.txt ]] || fail "the maintainer scripts called: $(cat "$SCRATCH/service-calls.txt")"
echo "packages, their contents and maintainer scripts checked"
