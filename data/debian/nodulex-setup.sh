# Setting the Nodulex service up on a machine and taking it away again: the steps that the
# Debian package's maintainer scripts and tools/install-service.sh share (bash; sourced). Every
# step can be repeated and leaves what is already right alone.
#
# The caller sets, before calling nodulex_setup or nodulex_purge:
#   NODULEX_ROOT              the root to work in, empty for this machine (as dpkg's DPKG_ROOT;
#                             a staging root needs its own etc/passwd, group, shadow, gshadow)
#   NODULEX_DATADIR           where oui.lst and oui-blocks.lst are installed (/usr/share/nodulex)
#   NODULEX_CGI_PROGRAM       the installed NX_View.cgi (NX_Inventory.cgi lies beside it)

NODULEX_USER=nodulex
NODULEX_USER_COMMENT="Nodulex daemon"
NODULEX_STATE_DIR=/var/lib/nodulex
NODULEX_GATEWAY_DIR=/var/lib/nodulex-gateway
NODULEX_INVENTORY_DIR=/var/lib/nodulex-inventory
NODULEX_WEB_GROUP=www-data
NODULEX_UNIT=nodulexd.service
NODULEX_GATEWAY_SNIPPET=50-nodulex-gateway.conf
NODULEX_INVENTORY_SNIPPET=50-nodulex-inventory.conf
# The clients let the operator type at most 15 characters of a password.
NODULEX_PASSWORD_LENGTH=15
# The lines that packages up to 2.8.0-1 and install-service.sh of that time appended to
# /etc/services, exactly as they wrote them. The daemon finds its ports in the file "services"
# of its working directory now.
NODULEX_LAST_VERSION_EDITING_SERVICES=2.8.0-1
NODULEX_OLD_SERVICE_ENTRIES='NodulexC        7650/tcp        # Nodulex configuration port
NodulexV        7651/tcp        # Nodulex view port'

nodulex_say() { echo "nodulex: $*" >&2; }

# The passwd or group entry of NAME under the root: the machine's databases through NSS, a
# staging root's files directly.
nodulex_entry() { # passwd|group NAME
    if [[ -z $NODULEX_ROOT ]]; then
        getent "$1" "$2" || true
    else
        awk -F: -v n="$2" '$1 == n' "$NODULEX_ROOT/etc/$1"
    fi
}

nodulex_create_user() {
    local prefix=()
    [[ -z $NODULEX_ROOT ]] || prefix=(--prefix "$NODULEX_ROOT")
    [[ -z $(nodulex_entry passwd "$NODULEX_USER") ]] || return 0
    local group=(--user-group)
    [[ -z $(nodulex_entry group "$NODULEX_USER") ]] || group=(--gid "$NODULEX_USER")
    useradd "${prefix[@]}" --system "${group[@]}" --home-dir "$NODULEX_STATE_DIR" \
        --no-create-home --shell /usr/sbin/nologin --comment "$NODULEX_USER_COMMENT" "$NODULEX_USER"
    nodulex_say "created the system user $NODULEX_USER"
}

# Random passwords of letters and digits: nothing a browser has to encode, so the web form's
# four values always fit the gateway's request.
nodulex_random_password() {
    local chars=
    while ((${#chars} < NODULEX_PASSWORD_LENGTH)); do
        chars+=$(head -c 64 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')
    done
    printf '%s\n' "${chars:0:NODULEX_PASSWORD_LENGTH}"
}

# The password file is the service user's alone and never readable by anyone else, not even
# while it is written: it is made in the root-owned folder above the working directory, which
# the service user cannot touch, and renamed into place. An existing file is left as it is.
nodulex_password_file() { # uid gid
    local dir=$NODULEX_ROOT$NODULEX_STATE_DIR tmp
    local file=$dir/Nodulex.pwd
    if [[ -e $file || -L $file ]]; then
        if [[ -n $(find "$file" -maxdepth 0 \( -perm /077 -o ! -type f \)) ]]; then
            nodulex_say "warning: $NODULEX_STATE_DIR/Nodulex.pwd is not a file that only its" \
                "owner can read; make it one (chmod 600, owner $NODULEX_USER)"
        fi
        return 0
    fi
    tmp=$(mktemp "${dir%/*}/.Nodulex.pwd.XXXXXX") # mode 0600
    # One line each for Put, Get, Run and See.
    { nodulex_random_password; nodulex_random_password
      nodulex_random_password; nodulex_random_password; } >"$tmp"
    chown "$1:$2" "$tmp"
    mv -f "$tmp" "$file"
    nodulex_say "the daemon's four passwords were generated into $NODULEX_STATE_DIR/Nodulex.pwd" \
        "(lines Put, Get, Run, See; readable by root and $NODULEX_USER only)"
}

# Links DIR's manufacturer lists to the installed ones; a list already there (a link, or one
# that nodulex-refresh-oui made) stays.
nodulex_link_lists() { # DIR
    local list
    for list in oui.lst oui-blocks.lst; do
        [[ -e $1/$list || -L $1/$list ]] || ln -s "$NODULEX_DATADIR/$list" "$1/$list"
    done
}

# The daemon looks its port names up in the file "services" of its working directory before the
# system's database: a link to the installed one, so that /etc/services (netbase's) stays as it
# is. A file the operator put there instead stays.
nodulex_link_services() { # DIR
    [[ -e $1/services || -L $1/services ]] || ln -s "$NODULEX_DATADIR/services" "$1/services"
}

nodulex_state_dir() {
    local dir=$NODULEX_ROOT$NODULEX_STATE_DIR uid gid
    uid=$(nodulex_entry passwd "$NODULEX_USER" | cut -d: -f3)
    gid=$(nodulex_entry passwd "$NODULEX_USER" | cut -d: -f4)
    [[ -n $uid && -n $gid ]] || { nodulex_say "no user $NODULEX_USER"; return 1; }
    mkdir -p "$dir"
    chown "$uid:$gid" "$dir"
    chmod 0750 "$dir"
    nodulex_password_file "$uid" "$gid"
    # The daemon reads oui.lst and oui-blocks.lst from its working directory;
    # nodulex-refresh-oui replaces the links with lists made from a newer registry.
    nodulex_link_lists "$dir"
    nodulex_link_services "$dir"
}

# Takes the lines that earlier versions added out of /etc/services again: only those lines, as
# they were added; an entry the operator changed or wrote in another form stays.
nodulex_remove_old_service_entries() {
    local file=$NODULEX_ROOT/etc/services kept
    [[ -f $file && ! -L $file ]] || return 0
    grep -qxF -e "$NODULEX_OLD_SERVICE_ENTRIES" "$file" || return 0
    kept=$(mktemp)
    grep -vxF -e "$NODULEX_OLD_SERVICE_ENTRIES" "$file" >"$kept" || true
    # Written over in place, so that the file keeps its owner and mode.
    cat "$kept" >"$file"
    rm -f -- "$kept"
    nodulex_say "removed the NodulexC and NodulexV lines that an earlier version added to /etc/services"
}

# The web server runs the gateway in a directory of its own, where it reads the lists and writes
# each request's temporary file. Sticky and owned by root: the server can add and remove its
# own files but not replace the program or the list.
nodulex_gateway_dir() {
    local dir=$NODULEX_ROOT$NODULEX_GATEWAY_DIR
    if [[ -z $(nodulex_entry group "$NODULEX_WEB_GROUP") ]]; then
        nodulex_say "no group $NODULEX_WEB_GROUP: $NODULEX_GATEWAY_DIR for the web gateway not made"
        return 0
    fi
    mkdir -p "$dir"
    chown "0:$(nodulex_entry group "$NODULEX_WEB_GROUP" | cut -d: -f3)" "$dir"
    chmod 1770 "$dir"
    [[ -e $dir/NX_View.cgi && ! -L $dir/NX_View.cgi ]] || ln -sfn "$NODULEX_CGI_PROGRAM" "$dir/NX_View.cgi"
    nodulex_link_lists "$dir"
}

# The inventory page runs in a directory of its own too, where the operator puts
# NX_Inventory.conf. The web server only reads there: root's, so that it can change neither the
# program nor the database the page reads.
nodulex_inventory_dir() {
    local dir=$NODULEX_ROOT$NODULEX_INVENTORY_DIR
    mkdir -p "$dir"
    chown 0:0 "$dir"
    chmod 0755 "$dir"
    [[ -e $dir/NX_Inventory.cgi && ! -L $dir/NX_Inventory.cgi ]] ||
        ln -sfn "${NODULEX_CGI_PROGRAM%/*}/NX_Inventory.cgi" "$dir/NX_Inventory.cgi"
}

nodulex_setup() {
    nodulex_create_user
    nodulex_state_dir
    nodulex_gateway_dir
    nodulex_inventory_dir
}

# Removes everything nodulex_setup made, the reports, passwords and the inventory page's
# configuration included, and the links that enabled the unit or the lighttpd snippets.
nodulex_purge() {
    local link
    rm -rf -- "$NODULEX_ROOT$NODULEX_STATE_DIR" "$NODULEX_ROOT$NODULEX_GATEWAY_DIR" \
        "$NODULEX_ROOT$NODULEX_INVENTORY_DIR"
    for link in "$NODULEX_ROOT"/etc/systemd/system/*.wants/"$NODULEX_UNIT" \
        "$NODULEX_ROOT/etc/lighttpd/conf-enabled/$NODULEX_GATEWAY_SNIPPET" \
        "$NODULEX_ROOT/etc/lighttpd/conf-enabled/$NODULEX_INVENTORY_SNIPPET"; do
        [[ ! -L $link ]] || rm -f -- "$link"
    done
    # Only the user this setup made; a user of that name that the operator made stays.
    if [[ $(nodulex_entry passwd "$NODULEX_USER" | cut -d: -f5) == "$NODULEX_USER_COMMENT" ]]; then
        local prefix=()
        [[ -z $NODULEX_ROOT ]] || prefix=(--prefix "$NODULEX_ROOT")
        if userdel "${prefix[@]}" "$NODULEX_USER"; then
            [[ -z $(nodulex_entry group "$NODULEX_USER") ]] || groupdel "${prefix[@]}" "$NODULEX_USER" || true
        else
            nodulex_say "warning: the user $NODULEX_USER could not be removed"
        fi
    fi
}
