# Shared by the install tests (sourced): failing, a scratch directory that goes away, staging
# the build and giving a staging root the system files that the service set-up works on.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need_root() {
    if [[ $EUID != 0 ]]; then
        echo "needs root (file owners, namespaces, dpkg --root); skipped"
        exit 77
    fi
}

# A scratch directory, removed at exit. Every user may pass through it, since the daemon runs
# unprivileged from a staging root inside it.
make_scratch() {
    SCRATCH=$(mktemp -d /tmp/nodulex-install.XXXXXX)
    chmod 0755 "$SCRATCH"
}

# cmake --install of the build into ROOT under the prefix /usr, as the package has it.
stage_build() { # build root
    DESTDIR=$2 cmake --install "$1" --prefix /usr >"$SCRATCH/install.log" 2>&1 ||
        { cat "$SCRATCH/install.log" >&2; fail "cmake --install failed"; }
}

# The machine's users, groups and services file for a staging root, without anything of Nodulex
# that this machine may hold; the copies are kept beside it for comparison. The shadow files
# get locked entries instead of the machine's password hashes.
seed_system_files() { # root source-dir
    local orig=$SCRATCH/etc.orig
    mkdir -p "$1/etc" "$orig"
    grep -v '^nodulex:' /etc/passwd >"$orig/passwd" || true
    grep -v '^nodulex:' /etc/group >"$orig/group" || true
    awk -F: '{ print $1 ":*:19000:0:99999:7:::" }' "$orig/passwd" >"$orig/shadow"
    awk -F: '{ print $1 ":*::" }' "$orig/group" >"$orig/gshadow"
    chmod 0640 "$orig/shadow" "$orig/gshadow"
    cp /etc/login.defs "$orig/login.defs"
    grep -vxF -f "$2/data/services" /etc/services >"$orig/services" || true
    cp -p "$orig"/* "$1/etc/"
}

# FIELD of NAME in a staging root's passwd or group file.
root_entry() { # root passwd|group name field
    awk -F: -v n="$3" -v f="$4" '$1 == n { print $f }' "$1/etc/$2"
}

# The four passwords: 15 letters or digits each, all different.
check_password_file() { # file uid
    local file=$1
    [[ -f $file && ! -L $file ]] || fail "$file is not a regular file"
    [[ $(stat -c '%a %u' "$file") == "600 $2" ]] ||
        fail "$file: mode and owner $(stat -c '%a %u' "$file"), want 600 $2"
    [[ $(wc -l <"$file") == 4 ]] || fail "$file does not hold four lines"
    grep -qvE '^[A-Za-z0-9]{15}$' "$file" && fail "$file holds a line that is not 15 letters or digits"
    [[ $(sort -u "$file" | wc -l) == 4 ]] || fail "$file repeats a password"
    return 0
}

# A dpkg database for ROOT in which this machine's packages count as installed (their files are
# not there), none of Nodulex's: dependencies on the system's libraries are met as they would be
# on a real machine, and nothing needs --force-depends.
seed_dpkg_status() { # root
    mkdir -p "$1"/var/lib/dpkg/{info,updates,triggers} "$1/var/log"
    awk -v RS= -v ORS='\n\n' '!/(^|\n)Package: nodulex(-[a-z]+)?\n/' /var/lib/dpkg/status >"$1/var/lib/dpkg/status"
    touch "$1/var/lib/dpkg/available"
    # Their file lists, empty, so that dpkg does not warn of each one missing.
    dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${binary:Package}\n' |
        sed "s|.*|$1/var/lib/dpkg/info/&.list|" | xargs -r touch
}

# The daemon's working directory has the shipped port names as a link to the installed file.
check_services_link() { # root source-dir
    local link=$1/var/lib/nodulex/services
    [[ -L $link && $(readlink "$link") == /usr/share/nodulex/services ]] ||
        fail "the working directory's services is no link to /usr/share/nodulex/services"
    cmp -s "$1/usr/share/nodulex/services" "$2/data/services" || fail "the installed services file is not the shipped one"
}
