#!/usr/bin/env bash
# Builds the Debian packages nodulex, nodulex-common and nodulex-gui with CPack from the build
# tree, inspects their control data and contents, runs lintian and desktop-file-validate on
# them, and takes them through install, upgrade, reinstall, remove and purge with dpkg against
# staging roots (dpkg --root, maintainer scripts run with DPKG_ROOT), so that nothing of this
# machine is touched.
#
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

src=$1 build=$2
# shellcheck source=install_lib.sh
. "$src/tests/install/install_lib.sh"
need_root
for tool in lintian dpkg-parsechangelog:dpkg-dev objdump:binutils desktop-file-validate:desktop-file-utils; do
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
common=$(find_deb nodulex-common)
gui=$(find_deb nodulex-gui)
[[ $(find "$SCRATCH/package" -maxdepth 1 -name '*.deb' | wc -l) == 3 ]] ||
    fail "cpack made other packages: $(ls "$SCRATCH/package")"

# --- Control data. The version is the top entry of the Debian changelog, whose upstream part
# is the project's.
field() { dpkg-deb -f "$1" "$2"; }
version=$(sed -nE 's/^project\(Nodulex VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")
changelog=$(sed -nE '1s/^nodulex \(([^)]+)\) .*/\1/p' "$src/data/debian/changelog.in")
[[ $changelog == "$version"-* ]] || fail "the changelog's top entry is $changelog, the project is $version"
architecture() { # package: the data package is the same on every architecture
    if [[ $1 == nodulex-common ]]; then echo all; else dpkg --print-architecture; fi
}
for deb in "$server" "$common" "$gui"; do
    name=$(field "$deb" Package)
    [[ $(field "$deb" Version) == "$changelog" ]] || fail "$name: Version is '$(field "$deb" Version)', want $changelog"
    [[ $(field "$deb" Architecture) == "$(architecture "$name")" ]] || fail "$name: Architecture is '$(field "$deb" Architecture)'"
    maintainer=$(field "$deb" Maintainer)
    address='^[^<@]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$'
    [[ $maintainer =~ $address && $maintainer != *localhost* && $maintainer != *'<root@'* ]] ||
        fail "$name: Maintainer '$maintainer' is no mail address lintian takes"
done
[[ $(field "$server" Package) == nodulex && $(field "$common" Package) == nodulex-common &&
    $(field "$gui" Package) == nodulex-gui ]] ||
    fail "the packages are $(field "$server" Package), $(field "$common" Package) and $(field "$gui" Package)"
# The relation fields as a list of package names, one a line (versions and alternatives apart).
relation_names() { # deb field
    field "$1" "$2" | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/^ +//; s/ +$//' | sed '/^$/d' | sort -u
}
depends=$(field "$server" Depends)
for need in passwd libregina3 libsqlite3-0 libc6 "nodulex-common (= $changelog)"; do
    [[ $depends == *"$need"* ]] || fail "nodulex: Depends lacks $need: $depends"
done
# /etc/services is left alone, so netbase is not needed; the data package needs nothing.
relation_names "$server" Depends | grep -qx netbase && fail "nodulex still depends on netbase: $depends"
[[ -z $(for f in Pre-Depends Depends Recommends; do field "$common" "$f"; done) ]] ||
    fail "nodulex-common asks for packages: $(field "$common" Depends)"

# A server without a desktop: nothing of Qt, asked for or linked.
relations=$(for f in Pre-Depends Depends Recommends; do field "$server" "$f"; done | tr '\n' ' ')
[[ $relations != *qt* && $relations != *Qt* ]] || fail "nodulex asks for Qt: $relations"
gui_depends=$(field "$gui" Depends)
[[ $gui_depends == *"nodulex-common (= $changelog)"* && $gui_depends == *libqt6widgets6* ]] ||
    fail "nodulex-gui: Depends is '$gui_depends'"
# A desktop that views a remote daemon gets no daemon: nothing of the GUI asks for nodulex.
for f in Pre-Depends Depends Recommends; do
    relation_names "$gui" "$f" | grep -qx nodulex && fail "nodulex-gui: $f names nodulex: $(field "$gui" "$f")"
done

control=$SCRATCH/control
dpkg-deb -e "$server" "$control"
[[ $(sort "$control/conffiles") == $'/etc/default/nodulexd\n/etc/lighttpd/conf-available/50-nodulex-gateway.conf\n/etc/lighttpd/conf-available/50-nodulex-inventory.conf\n/etc/logrotate.d/nodulex\n/etc/nodulex/nodulexd.conf' ]] ||
    fail "conffiles: $(cat "$control/conffiles")"
for script in postinst prerm postrm; do
    [[ $(stat -c %a "$control/$script") == 755 ]] || fail "$script is not mode 0755"
    bash -n "$control/$script" || fail "$script does not parse"
    grep -q '@[A-Z_][A-Z_]*@' "$control/$script" && fail "$script holds an unfilled placeholder"
done
# The set-up is the server package's: the others have no scripts and no conffiles.
for deb in "$common" "$gui"; do
    name=$(field "$deb" Package)
    dpkg-deb -e "$deb" "$SCRATCH/$name-control"
    [[ $(ls "$SCRATCH/$name-control" | tr '\n' ' ') == 'control md5sums ' ]] ||
        fail "$name's control data holds: $(ls "$SCRATCH/$name-control")"
done

# --- Contents: what cmake --install stages, manual pages and the larger documents compressed,
# split between the packages without overlap; no passwords and nothing under /var, which the
# maintainer scripts make.
stage=$SCRATCH/stage
stage_build "$build" "$stage"
(cd "$stage" && find . ! -type d | sed -E 's|^\./|/|' | while read -r file; do
    if [[ $file == /usr/share/man/* ]] ||
        [[ $file == /usr/share/doc/*/* && $file != */copyright && $file != *.gz && ! -L .$file &&
            $(stat -c %s ".$file") -gt 4096 ]]; then
        file+=.gz
    fi
    echo "$file"
done | sort) >"$SCRATCH/staged.txt"
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort; }
files_of "$server" >"$SCRATCH/server.txt"
files_of "$common" >"$SCRATCH/common.txt"
files_of "$gui" >"$SCRATCH/gui.txt"
both=$(sort "$SCRATCH/server.txt" "$SCRATCH/common.txt" "$SCRATCH/gui.txt" | uniq -d)
[[ -z $both ]] || fail "files in two packages: $both"
diff "$SCRATCH/staged.txt" <(sort "$SCRATCH/server.txt" "$SCRATCH/common.txt" "$SCRATCH/gui.txt") >&2 ||
    fail "the packages' files differ from the staged install"
[[ $(tr '\n' ' ' <"$SCRATCH/gui.txt") == '/usr/bin/cfgnodx /usr/bin/viewnx /usr/share/applications/cfgnodx.desktop /usr/share/applications/viewnx.desktop /usr/share/doc/nodulex-gui/changelog.Debian.gz /usr/share/doc/nodulex-gui/copyright /usr/share/icons/hicolor/48x48/apps/cfgnodx.png /usr/share/icons/hicolor/48x48/apps/viewnx.png /usr/share/icons/hicolor/scalable/apps/cfgnodx.svg /usr/share/icons/hicolor/scalable/apps/viewnx.svg /usr/share/man/man1/cfgnodx.1.gz /usr/share/man/man1/viewnx.1.gz ' ]] ||
    fail "nodulex-gui holds: $(cat "$SCRATCH/gui.txt")"
# The lists and the help book with everything it links to are the shared package's.
grep -qvE '^/usr/share/(nodulex/(oui\.lst|oui-blocks\.lst|help/.*)|doc/nodulex-common/.*)$' "$SCRATCH/common.txt" &&
    fail "nodulex-common holds more than the lists and the help book: $(cat "$SCRATCH/common.txt")"
for need in /usr/share/nodulex/oui.lst /usr/share/nodulex/oui-blocks.lst /usr/share/nodulex/help/operators-guide.md; do
    grep -qxF "$need" "$SCRATCH/common.txt" || fail "nodulex-common lacks $need"
done
while read -r target; do
    grep -qxF "/usr/share/nodulex/help/$target" "$SCRATCH/common.txt" || fail "the help book links to $target, which nodulex-common lacks"
done < <(grep -oE '\]\([^):#]+\)' "$src/docs/operators-guide.md" | sed -E 's/^\]\((.*)\)$/\1/' | sort -u)
unpacked=$SCRATCH/unpacked
for deb in "$server" "$common" "$gui"; do
    name=$(field "$deb" Package)
    mkdir -p "$unpacked/$name"
    dpkg-deb -x "$deb" "$unpacked/$name"
    [[ $(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u) == root/root ]] || fail "$name holds files not owned by root"
    # Programs 0755 in the program folders, everything else 0644; folders 0755.
    odd=$(cd "$unpacked/$name" && find . \( -type d ! -perm 0755 \) -o \( -type f -path './usr/*bin/*' ! -perm 0755 \) \
        -o \( -type f -path './usr/libexec/*' ! -perm 0755 \) -o \( -type f ! -path './usr/*bin/*' ! -path './usr/libexec/*' ! -perm 0644 \))
    [[ -z $odd ]] || fail "$name: files with other modes: $odd"
    for page in "$unpacked/$name"/usr/share/man/*/*.gz; do
        [[ -e $page ]] || continue
        gzip -t "$page" || fail "${page#"$unpacked"} is no gzip file"
    done
    doc=$unpacked/$name/usr/share/doc/$name
    cmp -s "$doc/copyright" "$src/data/debian/copyright" || fail "$name: no copyright file in its doc folder"
    # gzip -9n: no file name (flag 0x08) and no time stamp in the header; every document over
    # 4 KiB compressed so.
    while read -r file; do
        [[ $(od -A n -t x1 -N 8 "$file" | tr -d ' \n') == 1f8b080000000000 ]] ||
            fail "$name: ${file#"$doc/"} is not compressed with gzip -9n"
    done < <(find "$doc" -type f -name '*.gz')
    big=$(find "$doc" -type f ! -name '*.gz' ! -name copyright -size +4096c)
    [[ -z $big ]] || fail "$name: uncompressed documents over 4 KiB: $big"
    [[ $(zcat "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Maintainer) == "$(field "$deb" Maintainer)" ]] ||
        fail "$name: the changelog's maintainer is not the package's"
done
[[ -d $unpacked/nodulex-common/usr/share/doc/nodulex-common/help/ &&
    -f $unpacked/nodulex-common/usr/share/doc/nodulex-common/help/operators-guide.md ]] ||
    fail "nodulex-common's documents folder does not lead to the help book"
# Nothing the server package runs links Qt.
while read -r program; do
    if objdump -p "$program" 2>/dev/null | grep -qE 'NEEDED +libQt'; then
        fail "nodulex: ${program#"$unpacked/nodulex"} links Qt"
    fi
done < <(find "$unpacked/nodulex" -type f -perm -0100)

# --- The menu entries: valid, each starting a program of the package with an icon it ships.
apps=$unpacked/nodulex-gui/usr/share/applications
for program in cfgnodx viewnx; do
    entry=$apps/$program.desktop
    verdict=$(desktop-file-validate "$entry" 2>&1) || fail "$program.desktop: $verdict"
    [[ -z $verdict ]] || fail "$program.desktop: $verdict"
    key() { sed -n "s/^$1=//p" "$entry"; }
    read -r command _ <<<"$(key Exec)"
    [[ -x $unpacked/nodulex-gui/usr/bin/$command ]] || fail "$program.desktop runs $command, which the package lacks"
    icons=$unpacked/nodulex-gui/usr/share/icons/hicolor
    [[ -f $icons/scalable/apps/$(key Icon).svg ]] || fail "$program.desktop: no SVG icon $(key Icon)"
    [[ $(file -b "$icons/48x48/apps/$(key Icon).png") == 'PNG image data, 48 x 48,'* ]] ||
        fail "$program.desktop: no 48 px PNG icon $(key Icon)"
done

# --- lintian: no errors and no warnings.
lint_status=0
lint=$(lintian --no-tag-display-limit "$server" "$common" "$gui" 2>&1) || lint_status=$?
((lint_status <= 1)) || fail "lintian could not check the packages: $lint"
problems=$(grep -E '^[EW]: ' <<<"$lint" || true)
[[ -z $problems ]] || fail "lintian: $problems"

# --- A desktop without the daemon: nodulex-common and nodulex-gui alone install into an empty
# root whose dpkg database holds this machine's packages, with their dependencies checked as
# dpkg checks them; nodulex-gui alone does not.
desktop=$SCRATCH/desktop
seed_dpkg_status "$desktop"
desktop_pkg() {
    dpkg --root="$desktop" --log="$desktop/var/log/dpkg.log" "$@" >>"$SCRATCH/desktop.log" 2>&1
}
desktop_pkg -i "$gui" && fail "nodulex-gui installed without nodulex-common"
desktop_pkg --purge nodulex-gui || { cat "$SCRATCH/desktop.log" >&2; fail "dpkg --purge nodulex-gui"; }
desktop_pkg -i "$common" "$gui" || { cat "$SCRATCH/desktop.log" >&2; fail "nodulex-common and nodulex-gui do not install alone"; }
[[ $(dpkg-query --admindir="$desktop/var/lib/dpkg" -W -f='${db:Status-Abbrev}' nodulex-gui nodulex-common) == 'ii ii ' ]] ||
    fail "nodulex-gui and nodulex-common are not both installed"
dpkg-query --admindir="$desktop/var/lib/dpkg" -W nodulex >/dev/null 2>&1 && fail "the desktop install holds nodulex"
[[ -x $desktop/usr/bin/viewnx && -f $desktop/usr/share/nodulex/help/operators-guide.md &&
    -f $desktop/usr/share/nodulex/oui.lst && ! -e $desktop/etc/services && ! -e $desktop/var/lib/nodulex ]] ||
    fail "the desktop install lacks the viewer, its help book or the list, or holds the daemon's set-up"

# --- The maintainer scripts through dpkg's own sequence, against a staging root. Anything that
# would start or enable a service is recorded instead of run.
root=$SCRATCH/root
seed_dpkg_status "$root"
seed_system_files "$root" "$src"
shims=$SCRATCH/shims
mkdir -p "$shims"
for tool in systemctl deb-systemd-invoke deb-systemd-helper invoke-rc.d service; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$SCRATCH/service-calls.txt" >"$shims/$tool"
    chmod 755 "$shims/$tool"
done
pkg() {
    PATH=$shims:$PATH dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless \
        "$@" >>"$SCRATCH/dpkg.log" 2>&1 || { cat "$SCRATCH/dpkg.log" >&2; fail "dpkg $*"; }
}

pkg -i "$common" "$server"
pkg -i "$gui"
[[ -x $root/usr/bin/viewnx && -x $root/usr/bin/cfgnodx && -f $root/usr/share/nodulex/help/operators-guide.md ]] ||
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
check_services_link "$root" "$src"
cmp -s "$root/etc/services" "$SCRATCH/etc.orig/services" || fail "installing changed /etc/services"
[[ $(readlink "$root/var/lib/nodulex-gateway/NX_View.cgi") == /usr/libexec/nodulex/NX_View.cgi &&
    -x $root/usr/libexec/nodulex/NX_View.cgi ]] || fail "the gateway's link does not lead to the installed program"
[[ $(readlink "$root/var/lib/nodulex-inventory/NX_Inventory.cgi") == /usr/libexec/nodulex/NX_Inventory.cgi &&
    -x $root/usr/libexec/nodulex/NX_Inventory.cgi ]] || fail "the inventory page's link does not lead to the installed program"

# --- The postinst of an upgrade takes out of /etc/services the lines that the versions up to
# 2.8.0-1 appended, exactly those; an entry the operator changed, the lines after an upgrade
# from a version that edits nothing, and a first install leave the file as it is.
old_lines=$(sed -n "/^NODULEX_OLD_SERVICE_ENTRIES='/,/'\$/p" "$src/data/debian/nodulex-setup.sh" |
    sed -E "1s/^[^']*'//; \$s/'\$//")
[[ $old_lines == "$(cat "$src/data/services")" ]] ||
    fail "the lines taken out are not those that 2.8.0-1 added (its data/services)"
mine='NodulexC        7750/tcp        # moved by the operator'
while IFS='|' read -r old appended kept; do
    printf '%b' "$appended" | cat "$SCRATCH/etc.orig/services" - >"$root/etc/services"
    chmod 0644 "$root/etc/services"
    PATH=$shims:$PATH DPKG_ROOT=$root bash "$control/postinst" configure $old 2>>"$SCRATCH/postinst.log" ||
        fail "postinst configure $old failed"
    diff <(printf '%b' "$kept" | cat "$SCRATCH/etc.orig/services" -) "$root/etc/services" >&2 ||
        fail "postinst configure $old with '$appended' in /etc/services"
    [[ $(stat -c %a "$root/etc/services") == 644 ]] || fail "postinst changed the mode of /etc/services"
done <<CASES
2.8.0-1|$(sed -z 's/\n/\\n/g' "$src/data/services")|
2.7.9-3|$(sed -z 's/\n/\\n/g' "$src/data/services")|
2.8.0-1|$mine\\n$(sed -n 2p "$src/data/services")\\n|$mine\\n
$changelog|$(sed -z 's/\n/\\n/g' "$src/data/services")|$(sed -z 's/\n/\\n/g' "$src/data/services")
|$(sed -z 's/\n/\\n/g' "$src/data/services")|$(sed -z 's/\n/\\n/g' "$src/data/services")
CASES
# And through dpkg: an installed 2.8.0-1 (as its postinst left /etc/services) upgraded.
cat "$SCRATCH/etc.orig/services" "$src/data/services" >"$root/etc/services"
sed -i "/^Package: nodulex\$/,/^\$/s/^Version: .*/Version: 2.8.0-1/" "$root/var/lib/dpkg/status"
pkg -i "$server"
cmp -s "$root/etc/services" "$SCRATCH/etc.orig/services" || fail "upgrading from 2.8.0-1 left the lines it added to /etc/services"
[[ $(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' nodulex) == "$changelog" ]] || fail "the upgrade did not happen"

# Installing again keeps passwords, users, links and /etc/services; a services file of the
# operator's own in the working directory stays.
rm "$work/services"
printf 'NodulexC 7750/tcp\nNodulexV 7751/tcp\n' >"$work/services"
cp -p "$work/services" "$SCRATCH/own-services"
cp -p "$work/Nodulex.pwd" "$SCRATCH/pwd.before"
cp -p "$root/etc/passwd" "$SCRATCH/passwd.before"
pkg -i "$server"
pkg -i "$gui"
cmp -s "$work/Nodulex.pwd" "$SCRATCH/pwd.before" || fail "reinstalling changed the passwords"
cmp -s "$root/etc/passwd" "$SCRATCH/passwd.before" || fail "reinstalling changed the users"
cmp -s "$root/etc/services" "$SCRATCH/etc.orig/services" || fail "reinstalling changed /etc/services"
[[ ! -L $work/services ]] && cmp -s "$work/services" "$SCRATCH/own-services" || fail "reinstalling replaced the operator's services file"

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

# Purging leaves the root as it was: no files of the packages, their user gone, /etc/services
# never touched, and no link left that would break systemd or lighttpd.
pkg --purge nodulex-gui
pkg --purge nodulex
pkg --purge nodulex-common
for f in passwd group shadow gshadow services; do
    cmp -s "$root/etc/$f" "$SCRATCH/etc.orig/$f" || fail "after the purge /etc/$f is not as it was"
done
left=$(cd "$root" && find . \( -path ./var/lib/dpkg -o -path ./var/log \) -prune -o ! -type d -print |
    grep -vxE '\./etc/(passwd|group|shadow|gshadow|login\.defs|services)-?' || true)
[[ -z $left ]] || fail "the purge left: $left"

[[ ! -s $SCRATCH/service-calls.txt ]] || fail "the maintainer scripts called: $(cat "$SCRATCH/service-calls.txt")"
echo "packages, their contents, menu entries and maintainer scripts checked"
