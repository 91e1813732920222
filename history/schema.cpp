#include "history/schema.h"

#include <array>
#include <utility>

namespace nodulex::history {

namespace {

// Version 1. Times are BIGINT seconds since 1970 UTC; flags are INTEGER 0 or 1; text is TEXT.
// A scan's rows name the distinct sighting they are (site, address, MAC, vendor, names), which
// holds its text once and counts how often and until when it was seen: the rows stay small, and
// the history of a host reads its few sightings instead of every row it ever had.
const Migration kVersion1 = {
    1,
    {
        "CREATE TABLE nodulex_schema (version INTEGER NOT NULL)",
        "CREATE TABLE scans ("
        " id {id},"
        " site TEXT NOT NULL,"
        " started BIGINT NOT NULL,"
        " ended BIGINT NOT NULL,"
        " network_line TEXT NOT NULL)",
        "CREATE INDEX scans_by_site_start ON scans (site, started)",
        "CREATE TABLE sightings ("
        " id {id},"
        " site TEXT NOT NULL,"
        " mac TEXT NOT NULL,"
        " ip TEXT NOT NULL,"
        " vendor TEXT NOT NULL,"
        " netbios_name TEXT NOT NULL,"
        " host_name TEXT NOT NULL,"
        " first_seen BIGINT NOT NULL,"
        " last_seen BIGINT NOT NULL,"
        " times_seen BIGINT NOT NULL,"
        " UNIQUE (mac, ip, netbios_name, host_name, vendor, site))",
        "CREATE INDEX sightings_by_ip ON sightings (ip)",
        "CREATE TABLE scan_rows ("
        " scan_id BIGINT NOT NULL REFERENCES scans (id),"
        " row_index INTEGER NOT NULL,"
        " section INTEGER NOT NULL,"
        " sighting_id BIGINT NOT NULL,"
        " PRIMARY KEY (scan_id, row_index)){without_rowid}",
        "CREATE TABLE hosts ("
        " site TEXT NOT NULL,"
        " host_key TEXT NOT NULL,"
        " mac TEXT NOT NULL,"
        " ip TEXT NOT NULL,"
        " vendor TEXT NOT NULL,"
        " netbios_name TEXT NOT NULL,"
        " host_name TEXT NOT NULL,"
        " first_seen BIGINT NOT NULL,"
        " last_seen BIGINT NOT NULL,"
        " missed_scans INTEGER NOT NULL,"
        " gone INTEGER NOT NULL,"
        " random INTEGER NOT NULL,"
        " PRIMARY KEY (site, host_key))",
        "CREATE INDEX hosts_by_key ON hosts (host_key)",
        "CREATE INDEX hosts_by_ip ON hosts (ip)",
        "CREATE TABLE addresses ("
        " site TEXT NOT NULL,"
        " ip TEXT NOT NULL,"
        " mac TEXT NOT NULL,"
        " since BIGINT NOT NULL,"
        " PRIMARY KEY (site, ip))",
        "CREATE TABLE changes ("
        " id {id},"
        " site TEXT NOT NULL,"
        " scan_id BIGINT NOT NULL REFERENCES scans (id),"
        " seen_at BIGINT NOT NULL,"
        " kind TEXT NOT NULL,"
        " host_key TEXT NOT NULL,"
        " mac TEXT NOT NULL,"
        " ip TEXT NOT NULL,"
        " vendor TEXT NOT NULL,"
        " netbios_name TEXT NOT NULL,"
        " host_name TEXT NOT NULL,"
        " old_mac TEXT NOT NULL,"
        " old_ip TEXT NOT NULL,"
        " old_netbios_name TEXT NOT NULL,"
        " old_host_name TEXT NOT NULL)",
        "CREATE INDEX changes_by_time ON changes (seen_at)",
        "CREATE INDEX changes_by_mac ON changes (mac)",
        "CREATE INDEX changes_by_old_mac ON changes (old_mac)",
        "CREATE INDEX changes_by_ip ON changes (ip)",
        "CREATE INDEX changes_by_old_ip ON changes (old_ip)",
        // A scan's rows as the reports show them.
        "CREATE VIEW scan_row_details AS SELECT r.scan_id, s.site, s.started, r.row_index,"
        " r.section, g.ip, g.mac, g.vendor, g.netbios_name, g.host_name"
        " FROM scan_rows r JOIN scans s ON s.id = r.scan_id"
        " JOIN sightings g ON g.id = r.sighting_id",
    },
};

// Version 2: what a scan could not look at, whether its clock stepped and the history's own
// time at it (which retention goes by; a scan from before is at its start); every MAC that
// answered in a conflict; and what an address needs to tell a conflict from a changed MAC (the
// MACs of its conflict, the MAC before its last one and the scans it has kept the last one).
// Columns with defaults, so that a database of version 1 is brought up in place.
const Migration kVersion2 = {
    2,
    {
        "ALTER TABLE scans ADD COLUMN unlooked TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE scans ADD COLUMN clock_stepped INTEGER NOT NULL DEFAULT 0",
        "ALTER TABLE scans ADD COLUMN history_time BIGINT NOT NULL DEFAULT 0",
        "UPDATE scans SET history_time = started",
        "ALTER TABLE changes ADD COLUMN answers TEXT NOT NULL DEFAULT ''",
        "CREATE INDEX changes_by_kind ON changes (kind)",
        "ALTER TABLE addresses ADD COLUMN conflict TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE addresses ADD COLUMN former_mac TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE addresses ADD COLUMN steady_scans INTEGER NOT NULL DEFAULT 0",
    },
};

// Version 3: what the watch hears between scans. Its records are kept in `scans` as records of
// their own kind (the sweeps are 'sweep'); a sighting counts the times the watch heard it
// beside the scans that saw it; a host keeps the DHCP name and vendor class it last gave, and a
// watch record's rows what they said.
const Migration kVersion3 = {
    3,
    {
        "ALTER TABLE scans ADD COLUMN kind TEXT NOT NULL DEFAULT 'sweep'",
        "CREATE INDEX scans_by_site_kind_start ON scans (site, kind, started)",
        "ALTER TABLE sightings ADD COLUMN heard BIGINT NOT NULL DEFAULT 0",
        "ALTER TABLE scan_rows ADD COLUMN dhcp_name TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE scan_rows ADD COLUMN vendor_class TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE hosts ADD COLUMN dhcp_name TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE hosts ADD COLUMN vendor_class TEXT NOT NULL DEFAULT ''",
        "DROP VIEW scan_row_details",
        "CREATE VIEW scan_row_details AS SELECT r.scan_id, s.site, s.started, s.kind, r.row_index,"
        " r.section, g.ip, g.mac, g.vendor, g.netbios_name, g.host_name, r.dhcp_name,"
        " r.vendor_class FROM scan_rows r JOIN scans s ON s.id = r.scan_id"
        " JOIN sightings g ON g.id = r.sighting_id",
    },
};

// Version 4: what multicast DNS, DNS-SD and the IPv6 neighbours tell of a host, beside the
// reports' columns: on hosts (the last found), on a scan's rows (what it found) and on
// sightings (the last found while seen so; they do not tell sightings apart), as text columns
// (ServicesText, WordsText), and the mDNS names of changes. The device's kind is
// `device_kind`, beside the `kind` of scans and changes.
const Migration kVersion4 = {
    4,
    {
        "ALTER TABLE hosts ADD COLUMN mdns_name TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE hosts ADD COLUMN services TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE hosts ADD COLUMN device_kind TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE hosts ADD COLUMN ipv6 TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE sightings ADD COLUMN mdns_name TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE sightings ADD COLUMN services TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE sightings ADD COLUMN device_kind TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE sightings ADD COLUMN ipv6 TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE scan_rows ADD COLUMN mdns_name TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE scan_rows ADD COLUMN services TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE scan_rows ADD COLUMN device_kind TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE scan_rows ADD COLUMN ipv6 TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE changes ADD COLUMN mdns_name TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE changes ADD COLUMN old_mdns_name TEXT NOT NULL DEFAULT ''",
        "DROP VIEW scan_row_details",
        "CREATE VIEW scan_row_details AS SELECT r.scan_id, s.site, s.started, s.kind, r.row_index,"
        " r.section, g.ip, g.mac, g.vendor, g.netbios_name, g.host_name, r.dhcp_name,"
        " r.vendor_class, r.mdns_name, r.services, r.device_kind, r.ipv6"
        " FROM scan_rows r JOIN scans s ON s.id = r.scan_id"
        " JOIN sightings g ON g.id = r.sighting_id",
    },
};

// An address as its number for the address columns' order (what inet_pton reads, before a NUL;
// 2^32 for what is none), in each dialect: one expression for the hosts and the changes alike.
#define NODULEX_SQLITE_IP_NUMBER                                                            \
    "(CASE WHEN ip GLOB '[0-9]*.[0-9]*.[0-9]*.[0-9]*' AND ip NOT GLOB '*[^0-9.]*' AND ip "  \
    "NOT GLOB '*.*.*.*.*' AND ip NOT GLOB '*..*' AND ip NOT GLOB '*.' AND ip NOT GLOB "     \
    "'0[0-9]*' AND ip NOT GLOB '*.0[0-9]*' AND ip NOT GLOB '*[0-9][0-9][0-9][0-9]*' AND "   \
    "ip NOT GLOB '[3-9][0-9][0-9]*' AND ip NOT GLOB '*.[3-9][0-9][0-9]*' AND ip NOT GLOB "  \
    "'2[6-9][0-9]*' AND ip NOT GLOB '*.2[6-9][0-9]*' AND ip NOT GLOB '25[6-9]*' AND ip "    \
    "NOT GLOB '*.25[6-9]*' THEN CAST(ip AS INTEGER) * 16777216 + CAST(substr(ip, "          \
    "instr(ip, '.') + 1) AS INTEGER) * 65536 + CAST(substr(substr(ip, instr(ip, '.') + "    \
    "1), instr(substr(ip, instr(ip, '.') + 1), '.') + 1) AS INTEGER) * 256 + "              \
    "CAST(substr(substr(substr(ip, instr(ip, '.') + 1), instr(substr(ip, instr(ip, '.') + " \
    "1), '.') + 1), instr(substr(substr(ip, instr(ip, '.') + 1), instr(substr(ip, "         \
    "instr(ip, '.') + 1), '.') + 1), '.') + 1) AS INTEGER) ELSE 4294967296 END)"
#define NODULEX_POSTGRES_IP_NUMBER                                                                \
    "(CASE WHEN split_part(ip, chr(63232), 1) ~ "                                                 \
    "'^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[" \
    "0-9])){3}$' "                                                                                \
    "THEN split_part(split_part(ip, chr(63232), 1), '.', 1)::bigint * 16777216 + "                \
    "split_part(split_part(ip, chr(63232), 1), '.', 2)::bigint * 65536 + "                        \
    "split_part(split_part(ip, chr(63232), 1), '.', 3)::bigint * 256 + "                          \
    "split_part(split_part(ip, chr(63232), 1), '.', 4)::bigint * 1 ELSE 4294967296 END)"

// Version 5: what the inventory page asks the database for, filtered, sorted, counted and cut
// there. A host's and a change's address as its number for the address columns' order (what
// inet_pton reads, before a NUL; 2^32 for what is none, after every address), and the texts the
// page's text filter looks in, ASCII letters folded, one a line (a text without a line end
// occurs in one of them when it occurs in this one); the services as the database keeps them,
// which the filter looks in for texts without the separators of the column's text. On
// PostgreSQL also whether the texts the page sorts by are all ASCII (page_ascii): it keeps other
// bytes escaped, in an order that is not theirs. SQLite cannot add stored columns: it copies the
// two tables into new ones that have them. A scan keeps how many rows it has (NULL for those
// written before, which count them), so that the site overview reads one row a scan; a scan's
// changes are found by its id, for pruning; the rows a scan updates leave room in their pages.
const Migration kVersion5 = {
    5,
    {
        // The inventory page
        "{sqlite} CREATE TABLE hosts_v5 (site TEXT NOT NULL, host_key TEXT NOT NULL, mac TEXT NOT "
        "NULL, ip TEXT NOT NULL, vendor TEXT NOT NULL, netbios_name TEXT NOT NULL, host_name TEXT "
        "NOT NULL, first_seen BIGINT NOT NULL, last_seen BIGINT NOT NULL, missed_scans INTEGER "
        "NOT NULL, gone INTEGER NOT NULL, random INTEGER NOT NULL, dhcp_name TEXT NOT NULL "
        "DEFAULT '', vendor_class TEXT NOT NULL DEFAULT '', mdns_name TEXT NOT NULL DEFAULT '', "
        "services TEXT NOT NULL DEFAULT '', device_kind TEXT NOT NULL DEFAULT '', ipv6 TEXT NOT "
        "NULL DEFAULT '', ip_number BIGINT GENERATED ALWAYS AS " NODULEX_SQLITE_IP_NUMBER
        " STORED, page_text BLOB GENERATED ALWAYS AS (CAST(lower(mac || char(10) "
        "|| ip || char(10) || vendor || char(10) || netbios_name || char(10) || host_name || "
        "char(10) || dhcp_name || char(10) || vendor_class || char(10) || mdns_name || char(10) "
        "|| device_kind || char(10) || services || char(10) || ipv6) AS BLOB)) STORED, PRIMARY "
        "KEY (site, host_key))",
        "{sqlite} INSERT INTO hosts_v5 (site, host_key, mac, ip, vendor, netbios_name, host_name, "
        "first_seen, last_seen, missed_scans, gone, random, dhcp_name, vendor_class, mdns_name, "
        "services, device_kind, ipv6) SELECT site, host_key, mac, ip, vendor, netbios_name, "
        "host_name, first_seen, last_seen, missed_scans, gone, random, dhcp_name, vendor_class, "
        "mdns_name, services, device_kind, ipv6 FROM hosts",
        "{sqlite} DROP TABLE hosts",
        "{sqlite} ALTER TABLE hosts_v5 RENAME TO hosts",
        "{sqlite} CREATE INDEX hosts_by_key ON hosts (host_key)",
        "{sqlite} CREATE INDEX hosts_by_ip ON hosts (ip)",
        "{sqlite} CREATE TABLE changes_v5 (id INTEGER PRIMARY KEY, site TEXT NOT NULL, scan_id "
        "BIGINT NOT NULL REFERENCES scans (id), seen_at BIGINT NOT NULL, kind TEXT NOT NULL, "
        "host_key TEXT NOT NULL, mac TEXT NOT NULL, ip TEXT NOT NULL, vendor TEXT NOT NULL, "
        "netbios_name TEXT NOT NULL, host_name TEXT NOT NULL, old_mac TEXT NOT NULL, old_ip TEXT "
        "NOT NULL, old_netbios_name TEXT NOT NULL, old_host_name TEXT NOT NULL, answers TEXT NOT "
        "NULL DEFAULT '', mdns_name TEXT NOT NULL DEFAULT '', old_mdns_name TEXT NOT NULL DEFAULT "
        "'', ip_number BIGINT GENERATED ALWAYS AS " NODULEX_SQLITE_IP_NUMBER
        " STORED, page_text BLOB GENERATED ALWAYS AS (CAST(lower(mac || char(10) "
        "|| old_mac || char(10) || ip || char(10) || vendor || char(10) || netbios_name || "
        "char(10) || host_name || char(10) || old_ip || char(10) || old_netbios_name || char(10) "
        "|| old_host_name || char(10) || mdns_name || char(10) || old_mdns_name) AS BLOB)) "
        "STORED)",
        "{sqlite} INSERT INTO changes_v5 (id, site, scan_id, seen_at, kind, host_key, mac, ip, "
        "vendor, netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name, "
        "answers, mdns_name, old_mdns_name) SELECT id, site, scan_id, seen_at, kind, host_key, "
        "mac, ip, vendor, netbios_name, host_name, old_mac, old_ip, old_netbios_name, "
        "old_host_name, answers, mdns_name, old_mdns_name FROM changes",
        "{sqlite} DROP TABLE changes",
        "{sqlite} ALTER TABLE changes_v5 RENAME TO changes",
        "{sqlite} CREATE INDEX changes_by_time ON changes (seen_at)",
        "{sqlite} CREATE INDEX changes_by_mac ON changes (mac)",
        "{sqlite} CREATE INDEX changes_by_old_mac ON changes (old_mac)",
        "{sqlite} CREATE INDEX changes_by_ip ON changes (ip)",
        "{sqlite} CREATE INDEX changes_by_old_ip ON changes (old_ip)",
        "{sqlite} CREATE INDEX changes_by_kind ON changes (kind)",
        "{postgres} ALTER TABLE hosts ADD COLUMN ip_number BIGINT GENERATED ALWAYS "
        "AS " NODULEX_POSTGRES_IP_NUMBER " "
        "STORED, ADD COLUMN page_text TEXT GENERATED ALWAYS AS (lower((mac || chr(10) || ip || "
        "chr(10) || vendor || chr(10) || netbios_name || chr(10) || host_name || chr(10) || "
        "dhcp_name || chr(10) || vendor_class || chr(10) || mdns_name || chr(10) || device_kind "
        "|| chr(10) || services || chr(10) || ipv6) COLLATE \"C\")) STORED, ADD COLUMN page_ascii "
        "BOOLEAN GENERATED ALWAYS AS (octet_length(ip || host_key || mac || vendor || "
        "netbios_name || host_name || mdns_name || dhcp_name || vendor_class) = char_length(ip || "
        "host_key || mac || vendor || netbios_name || host_name || mdns_name || dhcp_name || "
        "vendor_class)) STORED",
        "{postgres} ALTER TABLE changes ADD COLUMN ip_number BIGINT GENERATED ALWAYS "
        "AS " NODULEX_POSTGRES_IP_NUMBER " "
        "STORED, ADD COLUMN page_text TEXT GENERATED ALWAYS AS (lower((mac || chr(10) || old_mac "
        "|| chr(10) || ip || chr(10) || vendor || chr(10) || netbios_name || chr(10) || host_name "
        "|| chr(10) || old_ip || chr(10) || old_netbios_name || chr(10) || old_host_name || "
        "chr(10) || mdns_name || chr(10) || old_mdns_name) COLLATE \"C\")) STORED, ADD COLUMN "
        "page_ascii BOOLEAN GENERATED ALWAYS AS (octet_length(ip || mac || vendor || netbios_name "
        "|| host_name || mdns_name || old_ip || old_mac || old_netbios_name || old_host_name || "
        "old_mdns_name) = char_length(ip || mac || vendor || netbios_name || host_name || "
        "mdns_name || old_ip || old_mac || old_netbios_name || old_host_name || old_mdns_name)) "
        "STORED",
        // What PostgreSQL cannot sort by its bytes, read apart.
        "{postgres} CREATE INDEX hosts_not_ascii ON hosts (site) WHERE NOT page_ascii",
        "{postgres} CREATE INDEX changes_not_ascii ON changes (site, id) WHERE NOT page_ascii",
        // The first page in its order, without sorting every host.
        "CREATE INDEX hosts_by_page_order ON hosts (lower(site{c}), site{c}, ip_number, ip{c}, "
        "mac{c}, host_key{c})",
        // The gone hosts in that order, and counted, without reading the present ones.
        "CREATE INDEX hosts_gone_by_page_order ON hosts (lower(site{c}), site{c}, ip_number, "
        "ip{c}, mac{c}, host_key{c}) WHERE gone <> 0",
        // Each site's first change at or after a time, and its changes from that one on,
        // counted without reading them.
        "CREATE INDEX changes_by_site_time ON changes (site, seen_at, id)",
        "CREATE INDEX changes_by_site_id ON changes (site, id, kind, ip)",
        // The newest first, each scan's in the order found.
        "CREATE INDEX changes_newest_first ON changes (seen_at DESC, id)",
        // The host page and the site overview
        "ALTER TABLE scans ADD COLUMN row_count BIGINT",
        // Covering the changes counted per day, so that they are read from the index alone.
        "CREATE INDEX changes_by_site_kind_time ON changes (site, kind, seen_at, ip, id)",
        // Pruning: a scan's changes, found without reading them all.
        "CREATE INDEX changes_by_scan ON changes (scan_id)",
        // The writes of a scan: the hosts, the addresses and the sightings a scan sees are
        // updated by every scan. Pages with room left keep each new version beside the old one
        // (an update that touches no index), about twice as fast on PostgreSQL; SQLite
        // updates in place.
        "{postgres} ALTER TABLE hosts SET (fillfactor = 60)",
        "{postgres} ALTER TABLE addresses SET (fillfactor = 60)",
        "{postgres} ALTER TABLE sightings SET (fillfactor = 70)",
    },
};

struct Token {
    std::string_view name;
    std::string_view sqlite;
    std::string_view postgres;
};

constexpr std::array<Token, 3> kTokens = {{
    // SQLite numbers a column of exactly this type itself (it is the row id).
    {"{id}", "INTEGER PRIMARY KEY", "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"},
    {"{without_rowid}", " WITHOUT ROWID", ""},
    // Texts compared by their bytes.
    {"{c}", "", " COLLATE \"C\""},
}};

}  // namespace

const std::vector<Migration>& Migrations() {
    static const std::vector<Migration> migrations = {kVersion1, kVersion2, kVersion3, kVersion4,
                                                      kVersion5};
    return migrations;
}

namespace {

// A statement of one dialect only.
constexpr std::string_view kSqliteOnly = "{sqlite} ";
constexpr std::string_view kPostgresOnly = "{postgres} ";

std::string_view WithoutDialectMark(std::string_view statement) {
    for (const std::string_view mark : {kSqliteOnly, kPostgresOnly}) {
        if (statement.starts_with(mark)) {
            return statement.substr(mark.size());
        }
    }
    return statement;
}

}  // namespace

std::string InDialect(std::string_view statement, SqlDialect dialect) {
    if (statement.starts_with(dialect == SqlDialect::kSqlite ? kPostgresOnly : kSqliteOnly)) {
        return {};
    }
    statement = WithoutDialectMark(statement);
    std::string out;
    out.reserve(statement.size());
    for (std::size_t at = 0; at < statement.size();) {
        bool replaced = false;
        for (const Token& token : kTokens) {
            if (statement.substr(at, token.name.size()) == token.name) {
                out += dialect == SqlDialect::kSqlite ? token.sqlite : token.postgres;
                at += token.name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += statement[at++];
        }
    }
    return out;
}

std::vector<std::string> SchemaObjectNames() {
    std::vector<std::string> names;
    for (const Migration& migration : Migrations()) {
        for (const std::string_view statement : migration.statements) {
            for (const std::string_view create :
                 {std::string_view("CREATE TABLE "), std::string_view("CREATE INDEX "),
                  std::string_view("CREATE VIEW ")}) {
                if (WithoutDialectMark(statement).starts_with(create)) {
                    const std::string_view rest =
                        WithoutDialectMark(statement).substr(create.size());
                    names.emplace_back(rest.substr(0, rest.find_first_of(" (")));
                }
            }
        }
    }
    return names;
}

StoreStatus CheckSchemaVersion(int version, bool forQueries) {
    if (version > kSchemaVersion) {
        return {StoreFault::kNewerSchema, "its schema version " + std::to_string(version) +
                                              " is newer than this program's " +
                                              std::to_string(kSchemaVersion) + ": left alone"};
    }
    if (forQueries && version < kSchemaVersion) {
        return {
            StoreFault::kOther,
            version == 0
                ? std::string("it holds no inventory yet")
                : "its schema version " + std::to_string(version) +
                      " is older than this program's " + std::to_string(kSchemaVersion) +
                      "; a daemon writing into it, or nodulexctl upgrade, brings it up to date"};
    }
    return StoreStatus::Ok();
}

}  // namespace nodulex::history
