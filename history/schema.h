// The inventory database's schema, its migrations and the statements every store runs: one
// text for every SQL dialect. Where the dialects differ, a statement holds a token that
// InDialect replaces:
//   {id}            an integer key that the database numbers itself
//   {without_rowid} a table stored in the order of its primary key (SQLite), or nothing
//   {c}             after a text: compared by its bytes (PostgreSQL's collation "C")
// A statement that starts with "{sqlite} " or "{postgres} " is of that dialect only; in the
// other one InDialect makes it empty, and it is not run.
// Values are never part of a statement: they are bound to the parameters $1, $2, ...
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_store.h"

namespace nodulex::history {

enum class SqlDialect { kSqlite, kPostgres };

// The schema this program writes and reads. A database of a newer one is left alone.
inline constexpr int kSchemaVersion = 5;

// The statements that bring a database from version - 1 to `version`; each migration runs in
// one transaction, and records its version in nodulex_schema in the same transaction.
struct Migration {
    int version = 0;
    std::vector<std::string_view> statements;
};

// Every migration, oldest first, the last one reaching kSchemaVersion.
const std::vector<Migration>& Migrations();

// `statement` with the dialect's tokens in place.
std::string InDialect(std::string_view statement, SqlDialect dialect);

// The names of the tables, views and indexes the migrations create: a database that holds one
// of them without nodulex_schema is another program's.
std::vector<std::string> SchemaObjectNames();

// Whether a database of schema `version` (0: none yet) can be used: a newer one never; for
// queries, which never migrate, only one of this program's version.
StoreStatus CheckSchemaVersion(int version, bool forQueries);

// What a record in the scans table is (its `kind`): a sweep of the scan, or what the watch heard
// between scans.
inline constexpr char kSweepKind[] = "sweep";
inline constexpr char kWatchKind[] = "watch";

inline const char* RecordKind(const ScanRecord& scan) {
    return scan.watch ? kWatchKind : kSweepKind;
}

// The statements of the stores, with their parameters.
namespace sql {

// The schema version.
inline constexpr std::string_view kSelectVersion = "SELECT version FROM nodulex_schema";
inline constexpr std::string_view kClearVersion = "DELETE FROM nodulex_schema";
// $1 version
inline constexpr std::string_view kInsertVersion =
    "INSERT INTO nodulex_schema (version) VALUES ($1)";

// Whether a scan is stored already: a delivery repeated because the answer to the first one
// was lost writes nothing. A stored scan of the same site, times and network line is the same
// scan when its rows are the same too (two scans within one second may differ only in those).
// $1 site, $2 started, $3 ended, $4 network line, $5 kind.
inline constexpr std::string_view kSelectStoredScans =
    "SELECT id FROM scans WHERE site = $1 AND started = $2 AND ended = $3 AND network_line = $4 "
    "AND kind = $5";
// $1 scan.
inline constexpr std::string_view kSelectStoredRows =
    "SELECT row_index, section, ip, mac, vendor, netbios_name, host_name FROM scan_row_details "
    "WHERE scan_id = $1 ORDER BY row_index";
// Writing a scan. $1 site, $2 started, $3 ended, $4 network line, $5 what it could not look
// at, $6 clock stepped, $7 the history's time, $8 kind, $9 its rows' count.
inline constexpr std::string_view kInsertScan =
    "INSERT INTO scans (site, started, ended, network_line, unlooked, clock_stepped, "
    "history_time, kind, row_count) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id";
// $1 site, $2 mac, $3 ip, $4 vendor, $5 NetBIOS name, $6 host name, $7 seen, $8 mDNS name,
// $9 services, $10 device kind, $11 IPv6 addresses. A clock set back never moves last_seen
// back; what multicast DNS and the neighbours told is the last found, kept while none comes.
inline constexpr std::string_view kUpsertSighting =
    "INSERT INTO sightings (site, mac, ip, vendor, netbios_name, host_name, first_seen, "
    "last_seen, times_seen, mdns_name, services, device_kind, ipv6) VALUES ($1, $2, $3, $4, $5, "
    "$6, $7, $7, 1, $8, $9, $10, $11) "
    "ON CONFLICT (mac, ip, netbios_name, host_name, vendor, site) DO UPDATE "
    "SET "
    "mdns_name = CASE WHEN excluded.mdns_name <> '' THEN excluded.mdns_name "
    "ELSE sightings.mdns_name END, services = CASE WHEN excluded.services <> '' THEN "
    "excluded.services ELSE sightings.services END, device_kind = CASE WHEN "
    "excluded.device_kind <> '' THEN excluded.device_kind ELSE sightings.device_kind END, "
    "ipv6 = CASE WHEN excluded.ipv6 <> '' THEN excluded.ipv6 ELSE sightings.ipv6 END, "
    "last_seen = CASE WHEN excluded.last_seen > sightings.last_seen THEN excluded.last_seen "
    "ELSE sightings.last_seen END, times_seen = sightings.times_seen + 1 RETURNING id";
// The same, heard by the watch: it counts in `heard`, not in the scans that saw it.
inline constexpr std::string_view kUpsertHeardSighting =
    "INSERT INTO sightings (site, mac, ip, vendor, netbios_name, host_name, first_seen, "
    "last_seen, times_seen, heard, mdns_name, services, device_kind, ipv6) VALUES ($1, $2, $3, "
    "$4, $5, $6, $7, $7, 0, 1, $8, $9, $10, $11) "
    "ON CONFLICT (mac, ip, netbios_name, host_name, vendor, site) DO UPDATE "
    "SET "
    "mdns_name = CASE WHEN excluded.mdns_name <> '' THEN excluded.mdns_name "
    "ELSE sightings.mdns_name END, services = CASE WHEN excluded.services <> '' THEN "
    "excluded.services ELSE sightings.services END, device_kind = CASE WHEN "
    "excluded.device_kind <> '' THEN excluded.device_kind ELSE sightings.device_kind END, "
    "ipv6 = CASE WHEN excluded.ipv6 <> '' THEN excluded.ipv6 ELSE sightings.ipv6 END, "
    "last_seen = CASE WHEN excluded.last_seen > sightings.last_seen THEN excluded.last_seen "
    "ELSE sightings.last_seen END, heard = sightings.heard + 1 RETURNING id";
// $1 scan, $2 row index, $3 section, $4 sighting, $5 DHCP name, $6 vendor class, $7 mDNS name,
// $8 services, $9 device kind, $10 IPv6 addresses.
inline constexpr std::string_view kInsertRow =
    "INSERT INTO scan_rows (scan_id, row_index, section, sighting_id, dhcp_name, vendor_class, "
    "mdns_name, services, device_kind, ipv6) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
// $1 site, $2 scan, $3 seen at, $4 kind, $5 host key, $6 mac, $7 ip, $8 vendor, $9 NetBIOS
// name, $10 host name, $11 old mac, $12 old ip, $13 old NetBIOS name, $14 old host name,
// $15 the MACs that answered (AnswersText), $16 mDNS name, $17 old mDNS name.
inline constexpr std::string_view kInsertChange =
    "INSERT INTO changes (site, scan_id, seen_at, kind, host_key, mac, ip, vendor, netbios_name, "
    "host_name, old_mac, old_ip, old_netbios_name, old_host_name, answers, mdns_name, "
    "old_mdns_name) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
    "$16, $17)";
// $1 site, $2 host key, $3 mac, $4 ip, $5 vendor, $6 NetBIOS name, $7 host name, $8 first
// seen, $9 last seen, $10 missed scans, $11 gone, $12 random, $13 DHCP name, $14 vendor class,
// $15 mDNS name, $16 services (ServicesText), $17 device kind, $18 IPv6 addresses (WordsText).
inline constexpr std::string_view kUpsertHost =
    "INSERT INTO hosts (site, host_key, mac, ip, vendor, netbios_name, host_name, first_seen, "
    "last_seen, missed_scans, gone, random, dhcp_name, vendor_class, mdns_name, services, "
    "device_kind, ipv6) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
    "$16, $17, $18) ON CONFLICT (site, host_key) DO UPDATE SET "
    "mac = excluded.mac, ip = excluded.ip, vendor = excluded.vendor, "
    "netbios_name = excluded.netbios_name, host_name = excluded.host_name, "
    "first_seen = excluded.first_seen, last_seen = excluded.last_seen, "
    "missed_scans = excluded.missed_scans, gone = excluded.gone, random = excluded.random, "
    "dhcp_name = excluded.dhcp_name, vendor_class = excluded.vendor_class, "
    "mdns_name = excluded.mdns_name, services = excluded.services, "
    "device_kind = excluded.device_kind, ipv6 = excluded.ipv6";
// $1 site, $2 ip, $3 mac, $4 since, $5 the MACs of its conflict (WordsText), $6 former mac,
// $7 steady scans.
inline constexpr std::string_view kUpsertAddress =
    "INSERT INTO addresses (site, ip, mac, since, conflict, former_mac, steady_scans) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7) "
    "ON CONFLICT (site, ip) DO UPDATE SET mac = excluded.mac, since = excluded.since, "
    "conflict = excluded.conflict, former_mac = excluded.former_mac, "
    "steady_scans = excluded.steady_scans";

// A site's past, for change derivation. $1 site.
inline constexpr std::string_view kSelectSiteHosts =
    "SELECT host_key, mac, ip, vendor, netbios_name, host_name, first_seen, last_seen, "
    "missed_scans, gone, random, dhcp_name, vendor_class, mdns_name, services, device_kind, ipv6 "
    "FROM hosts WHERE site = $1";
inline constexpr std::string_view kSelectSiteAddresses =
    "SELECT ip, mac, since, conflict, former_mac, steady_scans FROM addresses WHERE site = $1";
// The start of the site's scan recorded last and the history's time at it (no row: none); the
// start of the last one whose clock stepped (0: none).
inline constexpr std::string_view kSelectSiteScans =
    "SELECT started, history_time, COALESCE((SELECT started FROM scans WHERE site = $1 AND "
    "clock_stepped = 1 ORDER BY id DESC LIMIT 1), 0) FROM scans WHERE site = $1 "
    "ORDER BY id DESC LIMIT 1";

// Retention. $1 site, $2 the oldest time kept, $3 how many scans at most. Sweeps go a few at a
// time; the watch's records, which are many and small, all at once by their time.
inline constexpr std::string_view kSelectOldScans =
    "SELECT id FROM scans WHERE site = $1 AND started < $2 AND kind = 'sweep' ORDER BY started "
    "LIMIT $3";
// $1 site, $2 the oldest time kept.
inline constexpr std::string_view kDeleteOldWatchRows =
    "DELETE FROM scan_rows WHERE scan_id IN (SELECT id FROM scans WHERE site = $1 AND "
    "kind = 'watch' AND started < $2)";
inline constexpr std::string_view kDeleteOldWatchRecords =
    "DELETE FROM scans WHERE site = $1 AND kind = 'watch' AND started < $2";
// $1 site, $2 the oldest time kept.
inline constexpr std::string_view kDeleteOldChanges =
    "DELETE FROM changes WHERE site = $1 AND seen_at < $2";
// $1 scan.
inline constexpr std::string_view kDeleteScanRows = "DELETE FROM scan_rows WHERE scan_id = $1";
inline constexpr std::string_view kDeleteScan = "DELETE FROM scans WHERE id = $1";
// $1 site.
inline constexpr std::string_view kSelectOldestScan =
    "SELECT MIN(started) FROM scans WHERE site = $1";
// Sightings that no row of a kept scan names: last seen before the oldest scan kept.
// $1 site, $2 the start of the oldest scan kept.
inline constexpr std::string_view kDeleteOldSightings =
    "DELETE FROM sightings WHERE site = $1 AND last_seen < $2";

// Queries. A site of '' stands for every site. Loopback addresses (127.0.0.0/8) are no hosts
// of the LAN: rows of them from before the history left them out are not shown. Changes and
// scans come in the order they were recorded; "since" takes, of each site, every one recorded
// at or after its first one whose time is at or after it, so that those recorded under a clock
// set back still count.
// $1 site.
inline constexpr std::string_view kSelectHosts =
    "SELECT site, host_key, mac, ip, vendor, netbios_name, host_name, first_seen, last_seen, "
    "missed_scans, gone, random, dhcp_name, vendor_class, mdns_name, services, device_kind, ipv6 "
    "FROM hosts WHERE ($1 = '' OR site = $1) "
    "AND ip NOT LIKE '127.%'";
// $1 since, $2 site.
inline constexpr std::string_view kSelectChangesSince =
    "SELECT c.site, c.seen_at, c.kind, c.host_key, c.mac, c.ip, c.vendor, c.netbios_name, "
    "c.host_name, c.old_mac, c.old_ip, c.old_netbios_name, c.old_host_name, c.answers, "
    "c.mdns_name, c.old_mdns_name, c.id "
    "FROM changes c JOIN (SELECT site, MIN(id) AS first FROM changes WHERE seen_at >= $1 AND "
    "($2 = '' OR site = $2) GROUP BY site) f ON f.site = c.site "
    "WHERE c.id >= f.first AND c.ip NOT LIKE '127.%' ORDER BY c.id";
// The changes recorded after change $1 (an id), in the order recorded. $1 id, $2 site. The id
// comes last so that the rows read like those of kSelectChangesSince.
inline constexpr std::string_view kSelectChangesAfter =
    "SELECT site, seen_at, kind, host_key, mac, ip, vendor, netbios_name, host_name, old_mac, "
    "old_ip, old_netbios_name, old_host_name, answers, mdns_name, old_mdns_name, id FROM changes "
    "WHERE id > $1 AND "
    "($2 = '' OR site = $2) AND ip NOT LIKE '127.%' ORDER BY id";
// The newest change's id, 0 when there is none; the order of changes to come starts after it.
inline constexpr std::string_view kSelectLastChangeId = "SELECT COALESCE(MAX(id), 0) FROM changes";
// $1 since, $2 site.
inline constexpr std::string_view kSelectScansSince =
    "SELECT s.site, s.started, s.ended, COALESCE(s.row_count, (SELECT COUNT(*) FROM scan_rows r "
    "WHERE r.scan_id = s.id)), "
    "s.unlooked, s.clock_stepped, s.kind FROM scans s JOIN (SELECT site, MIN(id) AS first FROM "
    "scans "
    "WHERE started >= $1 AND ($2 = '' OR site = $2) GROUP BY site) f ON f.site = s.site "
    "WHERE s.id >= f.first ORDER BY s.id";
// History of a MAC. $1 mac, $2 site.
inline constexpr std::string_view kSelectHostsOfMac =
    "SELECT site, host_key, mac, ip, vendor, netbios_name, host_name, first_seen, last_seen, "
    "missed_scans, gone, random, dhcp_name, vendor_class, mdns_name, services, device_kind, ipv6 "
    "FROM hosts WHERE host_key = $1 AND ($2 = "
    "'' OR site = $2) "
    "AND ip NOT LIKE '127.%'";
inline constexpr std::string_view kSelectSightingsOfMac =
    "SELECT site, ip, mac, vendor, netbios_name, host_name, first_seen, last_seen, times_seen, "
    "heard, mdns_name, services, device_kind, ipv6 FROM sightings WHERE mac = $1 AND ($2 = '' OR "
    "site = $2) AND ip NOT LIKE '127.%' "
    "ORDER BY first_seen, id";
// A MAC is in a conflict it answered in, whichever MAC the address kept. Each way by its own
// index: as one OR, SQLite reads every change.
inline constexpr std::string_view kSelectChangesOfMac =
    "SELECT site, seen_at, kind, host_key, mac, ip, vendor, netbios_name, host_name, old_mac, "
    "old_ip, old_netbios_name, old_host_name, answers, mdns_name, old_mdns_name FROM changes "
    "WHERE id IN (SELECT id FROM changes WHERE mac = $1 UNION SELECT id FROM changes WHERE "
    "old_mac = $1 UNION SELECT id FROM changes WHERE kind = 'conflict' AND answers LIKE '%' || $1 "
    "|| '%') AND ($2 = '' OR site = $2) AND ip NOT LIKE '127.%' ORDER BY id";
// History of an address. $1 ip, $2 site.
inline constexpr std::string_view kSelectHostsOfAddress =
    "SELECT site, host_key, mac, ip, vendor, netbios_name, host_name, first_seen, last_seen, "
    "missed_scans, gone, random, dhcp_name, vendor_class, mdns_name, services, device_kind, ipv6 "
    "FROM hosts WHERE (ip = $1 OR host_key = "
    "$1) "
    "AND ($2 = '' OR site = $2) AND ip NOT LIKE '127.%'";
inline constexpr std::string_view kSelectSightingsOfAddress =
    "SELECT site, ip, mac, vendor, netbios_name, host_name, first_seen, last_seen, times_seen, "
    "heard, mdns_name, services, device_kind, ipv6 FROM sightings WHERE ip = $1 AND ($2 = '' OR "
    "site = $2) AND ip NOT LIKE '127.%' "
    "ORDER BY first_seen, id";
inline constexpr std::string_view kSelectChangesOfAddress =
    "SELECT site, seen_at, kind, host_key, mac, ip, vendor, netbios_name, host_name, old_mac, "
    "old_ip, old_netbios_name, old_host_name, answers, mdns_name, old_mdns_name FROM changes "
    "WHERE (ip = $1 OR old_ip = $1) AND ($2 = '' OR site = $2) AND ip NOT LIKE '127.%' "
    "ORDER BY id";
// The same bounded for a page: the first $3 sightings, the newest $3 changes (newest first).
inline constexpr std::string_view kSelectFirstSightingsOfMac =
    "SELECT site, ip, mac, vendor, netbios_name, host_name, first_seen, last_seen, times_seen, "
    "heard, mdns_name, services, device_kind, ipv6 FROM sightings WHERE mac = $1 AND ($2 = '' OR "
    "site = $2) AND ip NOT LIKE '127.%' ORDER BY first_seen, id LIMIT $3";
inline constexpr std::string_view kSelectNewestChangesOfMac =
    "SELECT site, seen_at, kind, host_key, mac, ip, vendor, netbios_name, host_name, old_mac, "
    "old_ip, old_netbios_name, old_host_name, answers, mdns_name, old_mdns_name FROM changes "
    "WHERE id IN (SELECT id FROM changes WHERE mac = $1 UNION SELECT id FROM changes WHERE "
    "old_mac = $1 UNION SELECT id FROM changes WHERE kind = 'conflict' AND answers LIKE '%' || $1 "
    "|| '%') AND ($2 = '' OR site = $2) AND ip NOT LIKE '127.%' ORDER BY id DESC LIMIT $3";
inline constexpr std::string_view kSelectFirstSightingsOfAddress =
    "SELECT site, ip, mac, vendor, netbios_name, host_name, first_seen, last_seen, times_seen, "
    "heard, mdns_name, services, device_kind, ipv6 FROM sightings WHERE ip = $1 AND ($2 = '' OR "
    "site = $2) AND ip NOT LIKE '127.%' ORDER BY first_seen, id LIMIT $3";
inline constexpr std::string_view kSelectNewestChangesOfAddress =
    "SELECT site, seen_at, kind, host_key, mac, ip, vendor, netbios_name, host_name, old_mac, "
    "old_ip, old_netbios_name, old_host_name, answers, mdns_name, old_mdns_name FROM changes "
    "WHERE (ip = $1 OR old_ip = $1) AND ($2 = '' OR site = $2) AND ip NOT LIKE '127.%' "
    "ORDER BY id DESC LIMIT $3";

// The site overview, counted by the database. $1 site, $2 first seen from (new in 24 h).
inline constexpr std::string_view kSelectSiteCounts =
    "SELECT COUNT(*), COALESCE(SUM(CASE WHEN gone = 0 THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN gone <> 0 THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN first_seen >= $2 THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN random <> 0 THEN 1 ELSE 0 END), 0) FROM hosts WHERE site = $1 AND "
    "ip NOT LIKE '127.%'";
// Whether the site has a record that started at or after $2. $1 site.
inline constexpr std::string_view kSelectAnyScanSince =
    "SELECT COUNT(*) FROM (SELECT 1 FROM scans WHERE site = $1 AND started >= $2 LIMIT 1) x";
// The rows of each sweep that started at or after $2, in the order they started. $1 site. A
// scan written before the count was kept counts its rows; apart, so that PostgreSQL does not
// plan as if every scan were counted.
inline constexpr std::string_view kSelectSweepSizes =
    "SELECT started, rows FROM (SELECT s.started, s.id, s.row_count AS rows FROM scans s WHERE "
    "s.site = $1 AND s.kind = 'sweep' AND s.started >= $2 AND s.row_count IS NOT NULL UNION ALL "
    "SELECT s.started, s.id, (SELECT COUNT(*) FROM scan_rows r WHERE r.scan_id = s.id) FROM scans "
    "s WHERE s.site = $1 AND s.kind = 'sweep' AND s.started >= $2 AND s.row_count IS NULL) x "
    "ORDER BY started, id";
// The new, gone and conflict changes on each day from $3 (the start of a day) to $4, of those
// that kSelectChangesSince gives from $2 on: day (0 the first), kind, count. $1 site. The first
// id as "id + 0": the least of the key, both databases would walk the key from its start.
inline constexpr std::string_view kSelectChangesPerDay =
    "SELECT (c.seen_at - $3) / 86400, c.kind, COUNT(*) FROM changes c WHERE c.site = $1 AND "
    "c.kind IN ('new', 'gone', 'conflict') AND c.seen_at >= $3 AND c.seen_at <= $4 AND c.ip NOT "
    "LIKE '127.%' AND c.id >= (SELECT MIN(f.id + 0) "
    "FROM changes f WHERE f.site = $1 AND f.seen_at >= $2) GROUP BY 1, 2";

}  // namespace sql

}  // namespace nodulex::history
