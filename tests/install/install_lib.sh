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

# The services file holds each of our entries exactly once and is otherwise the original.
check_services() { # file original entries-file
    local name port
    while read -r name port _; do
        [[ -n $name ]] || continue
        [[ $(awk -v n="$name" -v p="$port" '$1 == n && $2 == p' "$1" | wc -l) == 1 ]] ||
            fail "$1 does not hold '$name $port' exactly once"
    done <"$3"
    diff <(grep -vxF -f "$3" "$1") "$2" >/dev/null || fail "$1 changed beyond the Nodulex entries"
}
