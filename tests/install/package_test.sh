#!/usr/bin/env bash
# Builds the Debian package with CPack from the build tree, inspects its control data and
# contents, and takes it through install, reinstall, remove and purge with dpkg against a
# staging root (dpkg --root, maintainer scripts run with DPKG_ROOT), so that nothing of this
# machine is touched.
#
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

src=$1 build=$2
# shellcheck source=install_lib.sh
. "$src/tests/install/install_lib.sh"
need_root
make_scratch
trap 'rm -rf -- "$SCRATCH"' EXIT

(cd "$build" && cpack -G DEB -B "$SCRATCH/package" >"$SCRATCH/cpack.log" 2>&1) ||
    { cat "$SCRATCH/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$SCRATCH"/package/nodulex_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "cpack made no nodulex_*.deb"

# --- Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == nodulex ]] || fail "Package is '$(field Package)'"
version=$(sed -nE 's/^project\(Nodulex VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's is $version"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for need in netbase passwd libregina3 libqt6widgets6 libsqlite3-0 libc6; do
    [[ $depends == *"$need"* ]] || fail "Depends lacks $need: $depends"
done
control=$SCRATCH/control
dpkg-deb -e "$deb" "$control"
[[ $(sort "$control/conffiles") == $'/etc/default/nodulexd\n/etc/lighttpd/conf-available/50-nodulex-gateway.conf' ]] ||
    fail "conffiles: $(cat "$control/conffiles")"
for script in postinst prerm postrm; do
    [[ $(stat -c %a "$control/$script") == 755 ]] || fail "$script is not mode 0755"
    bash -n "$control/$script" || fail "$script does not parse"
    grep -q '@[A-Z_][A-Z_]*@' "$control/$script" && fail "$script holds an unfilled placeholder"
done

# --- Contents: what cmake --install stages, manual pages compressed, nothing else; no
# passwords and nothing under /var, which the maintainer scripts make.
stage=$SCRATCH/stage
stage_build "$build" "$stage"
(cd "$stage" && find . ! -type d | sed -E 's|^\./|/|; s|(/share/man/.*)$|\1.gz|' | sort) >"$SCRATCH/staged.txt"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$SCRATCH/packaged.txt"
diff "$SCRATCH/staged.txt" "$SCRATCH/packaged.txt" >&2 || fail "the package's files differ from the staged install"
unpacked=$SCRATCH/unpacked
dpkg-deb -x "$deb" "$unpacked"
for page in "$unpacked"/usr/share/man/*/*.gz; do
    gzip -t "$page" || fail "${page#"$unpacked"} is no gzip file"
done
[[ $(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u) == root/root ]] || fail "the package holds files not owned by root"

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

pkg -i "$deb"
uid=$(root_entry "$root" passwd nodulex 3)
gid=$(root_entry "$root" passwd nodulex 4)
[[ -n $uid && $(root_entry "$root" passwd nodulex 7) == /usr/sbin/nologin ]] || fail "postinst made no system user nodulex"
(( uid < 1000 )) || fail "nodulex is not a system user (uid $uid)"
work=$root/var/lib/nodulex
[[ $(stat -c '%a %u %g' "$work") == "750 $uid $gid" ]] || fail "working directory: $(stat -c '%a %u %g' "$work")"
check_password_file "$work/Nodulex.pwd" "$uid"
[[ $(readlink "$work/oui.lst") == /usr/share/nodulex/oui.lst && -f $root/usr/share/nodulex/oui.lst ]] ||
    fail "the working directory's oui.lst does not lead to the installed list"
check_services "$root/etc/services" "$SCRATCH/etc.orig/services" "$src/data/services"
[[ $(readlink "$root/var/lib/nodulex-gateway/NX_View.cgi") == /usr/libexec/nodulex/NX_View.cgi &&
    -x $root/usr/libexec/nodulex/NX_View.cgi ]] || fail "the gateway's link does not lead to the installed program"

# Installing again (dpkg's upgrade path) keeps passwords, users and entries.
cp -p "$work/Nodulex.pwd" "$SCRATCH/pwd.before"
cp -p "$root/etc/passwd" "$SCRATCH/passwd.before"
cp -p "$root/etc/services" "$SCRATCH/services.before"
pkg -i "$deb"
cmp -s "$work/Nodulex.pwd" "$SCRATCH/pwd.before" || fail "reinstalling changed the passwords"
cmp -s "$root/etc/passwd" "$SCRATCH/passwd.before" || fail "reinstalling changed the users"
cmp -s "$root/etc/services" "$SCRATCH/services.before" || fail "reinstalling changed /etc/services"

# The operator enabled the unit and the lighttpd snippet, and the daemon wrote a report.
mkdir -p "$root/etc/systemd/system/multi-user.target.wants" "$root/etc/lighttpd/conf-enabled"
ln -s /usr/lib/systemd/system/nodulexd.service "$root/etc/systemd/system/multi-user.target.wants/nodulexd.service"
ln -s ../conf-available/50-nodulex-gateway.conf "$root/etc/lighttpd/conf-enabled/50-nodulex-gateway.conf"
install -o "$uid" -g "$gid" -m 0644 /dev/null "$work/Nodulex.Log"

# Removing takes the programs and keeps passwords, reports and settings for a reinstall.
pkg -r nodulex
[[ ! -e $root/usr/sbin/nodulexd ]] || fail "removing left the daemon"
[[ -f $work/Nodulex.pwd && -f $work/Nodulex.Log ]] || fail "removing took the working directory"
for conffile in /etc/lighttpd/conf-available/50-nodulex-gateway.conf /etc/default/nodulexd; do
    [[ -f $root$conffile ]] || fail "removing took the conffile $conffile"
done

# Purging leaves the root as it was: no files of the package, its user and entries gone,
# and no link left that would break systemd or lighttpd.
pkg --purge nodulex
for f in passwd group shadow gshadow services; do
    cmp -s "$root/etc/$f" "$SCRATCH/etc.orig/$f" || fail "after the purge /etc/$f is not as it was"
done
left=$(cd "$root" && find . \( -path ./var/lib/dpkg -o -path ./var/log \) -prune -o ! -type d -print |
    grep -vxE '\./etc/(passwd|group|shadow|gshadow|login\.defs|services)-?' || true)
[[ -z $left ]] || fail "the purge left: $left"

[[ ! -s $SCRATCH/service-calls.txt ]] || fail "the maintainer scripts called: $(cat "$SCRATCH/service-calls.txt")"
echo "package contents and maintainer scripts checked"
