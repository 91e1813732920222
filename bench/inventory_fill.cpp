/*
 * Builds the SQL that fills an inventory database with made-up sites, hosts, sightings, scans and
 * changes, computed by the database itself from one helper table, `numbers`. Small functions
 * return SQL expressions for a host's MAC, address and names from a site number and a host number,
 * and the statement builders paste these into INSERT ... SELECT text. Nothing here runs the SQL:
 * one of the two statements that create `numbers` has to run first, then those of FillStatements
 * in their order. Rows refer to each other through ids computed by the same formulas in several
 * builders, so a formula changed in one place must change in the others.
 */
#include "bench/inventory_fill.h"

#include <array>
#include <cstdio>

namespace nodulex::bench {

namespace {

constexpr history::Seconds kDay = 24 * 60 * 60;
// The lab takes the number after the last big site, so `a.n <= kLabSiteNumber` selects the big
// sites and the lab together.
constexpr int kLabSiteNumber = kBigSites;
constexpr int kSightingsPerLabHost = 5;
constexpr history::Seconds kLabSightingDays = 18;  // each of them, a day's gap after it
constexpr int kBigScans = static_cast<int>(kFillDays * kDay / kBigScanInterval);
constexpr int kLabScans = static_cast<int>(kFillDays * kDay / kLabScanInterval);
// Only this many of the lab's newest scans get rows in scan_rows; the older ones exist in scans
// alone.
constexpr int kLabRowScans = static_cast<int>(kLabRowDays * kDay / kLabScanInterval);
// Ids: of a site's scans from site * kScanIdsPerSite; of sightings by kind.
constexpr int kScanIdsPerSite = 10000;
// The three kinds of sighting need id ranges that don't meet: host 8 of site 1 has its current
// sighting at 100009 and its former one at 1100009, and lab host 5 in period 2 has 2020006.
constexpr int kSightingIdsPerSite = 100000;
constexpr int kMovedSightingIds = 1000000;
constexpr int kLabSightingIds = 2000000;
constexpr int kLabSightingIdsPerPeriod = 10000;
// The changes of a big site one after the other, and the lab's.
constexpr int kBigChangeStep = static_cast<int>(kFillDays * kDay / kBigSiteChanges);
constexpr int kLabChangeStep = static_cast<int>(kFillDays * kDay / kLabChanges);
// Which host a change is of: change number times a prime, modulo the hosts.
constexpr int kBigChangeSpread = 7919;
// A prime that does not divide the number of hosts makes the changes visit each host once before
// one repeats.
constexpr int kLabChangeSpread = 13;
constexpr int kConflictEvery = 100;
constexpr int kGoneEvery = 10;    // host numbers divisible by it are gone
constexpr int kRandomEvery = 50;  // and those that leave 7 have a random MAC
constexpr int kMovedEvery = 4;    // and those divisible by it were at another address before

// Ids count from 1 within a site's range, so a site that outgrew its range would take ids of the
// next. The lab's scans need no such check because no site number follows the lab's.
static_assert(kBigScans <= kScanIdsPerSite && kBigSiteHosts < kSightingIdsPerSite);
// A big site has two second octets of 254 * 254 addresses each; more hosts would run into the next
// site's addresses.
static_assert(kLabHosts < kLabSightingIdsPerPeriod && kBigSiteHosts < 254 * 254 * 2);
// A `numbers` table that is too short would raise no error: the joins would just yield fewer scans
// or hosts.
static_assert(kFillNumbers >= kLabScans && kFillNumbers >= kBigSiteHosts);

// Indexed by site number, and pasted between single quotes into SQL without escaping, so a name
// must not contain a quote.
constexpr std::array<const char*, kBigSites> kBigSiteNames = {"north", "south", "east", "west"};

// The search goes on behind the inserted value, so a value that contains the name itself is not
// replaced again and the loop ends.
std::string Replaced(std::string text, const std::string& name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
        text.replace(at, name.size(), value);
    }
    return text;
}

std::string Num(history::Seconds value) {
    return std::to_string(value);
}

// The expressions of a host's texts, of site number S and host number H (SQL expressions).
std::string SiteOf(const std::string& s) {
    // A number that is not a big site's falls through to ELSE and gets the lab's name.
    std::string text = "CASE " + s;
    for (int i = 0; i < kBigSites; ++i) {
        text += " WHEN " + std::to_string(i) + " THEN '" + kBigSiteNames[i] + "'";
    }
    return text + " ELSE '" + kLabSite + "' END";
}

// Adding 1000000 pads the host number with zeros to a fixed width: host 12345 becomes 1012345,
// whose digits 2-3 and 4-7 give 01 and 2345, so at site 1 the MAC is 0050-5101-2345. The site must
// be a single digit to keep the groups at four. The prefix 0a has the locally administered bit
// set, as randomised MACs do. FillMac must give the same text.
std::string MacOf(const std::string& s, const std::string& h) {
    return Replaced(Replaced("CASE WHEN {h} % " + Num(kRandomEvery) +
                                 " = 7 THEN '0a50-5' ELSE '0050-5' END || {s} || "
                                 "substr(CAST({h} + 1000000 AS TEXT), 2, 2) || '-' || "
                                 "substr(CAST({h} + 1000000 AS TEXT), 4, 4)",
                             "{s}", s),
                    "{h}", h);
}

// The lab's hosts are at 10.200+P.x.y in their period P of kSightingsPerLabHost, now in the last.
std::string LabAddressOf(const std::string& period, const std::string& h) {
    // The parentheses are needed because SQLite binds || tighter than arithmetic. The last octet
    // stays within 1 to 254: host 300 in period 4 is at 10.204.1.47.
    return Replaced(Replaced("'10.' || (200 + {p}) || '.' || ({h} / 254) || '.' || ({h} % 254 + 1)",
                             "{p}", period),
                    "{h}", h);
}

// For a big site, 64516 is 254 * 254, the hosts that fit under one second octet: host 70000 of
// site 1 would be at 10.3.21.151. The lab's hosts get their address of the last period.
// FillAddress repeats this arithmetic in C++.
std::string AddressOf(const std::string& s, const std::string& h) {
    return "CASE WHEN " + s + " = " + Num(kLabSiteNumber) + " THEN " +
           LabAddressOf(Num(kSightingsPerLabHost - 1), h) + " ELSE " +
           Replaced(Replaced("'10.' || ({s} * 2 + {h} / 64516) || '.' || ({h} / 254 % 254) || "
                             "'.' || ({h} % 254 + 1)",
                             "{s}", s),
                    "{h}", h) +
           " END";
}

// The former addresses lie in 172.x, apart from the 10.x ones in use now, so a move always shows
// two different addresses.
std::string FormerAddressOf(const std::string& s, const std::string& h) {
    return Replaced(
        Replaced("'172.' || (16 + {s}) || '.' || ({h} / 254 % 254) || '.' || ({h} % 254 + 1)",
                 "{s}", s),
        "{h}", h);
}

// The host expression goes in without parentheses, here and in the two name functions below, so it
// must be a plain column such as h or b.n; in a sum, the % would apply to the last term only.
std::string VendorOf(const std::string& h) {
    return "CASE " + h +
           " % 3 WHEN 0 THEN 'VMware, Inc.' WHEN 1 THEN 'Intel Corporate' ELSE 'Dell Inc.' END";
}

std::string NetbiosOf(const std::string& h) {
    return "CASE WHEN " + h + " % 4 = 3 THEN '' ELSE 'PC' || " + h + " END";
}

// With the moduli 5 here and 4 in NetbiosOf, each mix of present and empty names occurs within 20
// hosts; host 19 has neither name.
std::string HostNameOf(const std::string& s, const std::string& h) {
    return "CASE WHEN " + h + " % 5 = 4 THEN '' ELSE 'pc' || " + h + " || '.' || " + SiteOf(s) +
           " || '.bench.test' END";
}

// Hosts of every site: S and H, its first time F and whether it is gone G.
std::string HostNumbers(history::Seconds first) {
    // First times wrap one day short of the whole span, so a big site's host is first seen more
    // than a day before now. Host 100 starts 9700 seconds after the beginning, and 100 seconds
    // after it in the lab.
    const std::string span = Num((kFillDays - 1) * kDay);
    return "SELECT a.n AS s, b.n AS h, CASE WHEN a.n = " + Num(kLabSiteNumber) + " THEN " +
           Num(first) + " + b.n ELSE " + Num(first) + " + (b.n * 97) % " + span +
           " END AS f, CASE WHEN b.n % " + Num(kGoneEvery) +
           " = 0 THEN 1 ELSE 0 END AS g FROM numbers a, numbers b WHERE a.n <= " +
           Num(kLabSiteNumber) + " AND b.n < CASE WHEN a.n = " + Num(kLabSiteNumber) + " THEN " +
           Num(kLabHosts) + " ELSE " + Num(kBigSiteHosts) + " END";
}

// Reads the columns f, g and h, so it works only over HostNumbers. A gone host was last seen
// halfway between its first time and now: first seen 80 days ago, last seen 40 days ago. A present
// one was last seen less than one big-site scan interval ago.
std::string LastSeen(history::Seconds now) {
    return "CASE WHEN g = 1 THEN f + (" + Num(now) + " - f) / 2 ELSE " + Num(now) + " - h % " +
           Num(kBigScanInterval) + " END";
}

std::string Hosts(history::Seconds first, history::Seconds now) {
    // The MAC expression serves as host_key too, and Changes writes the same pair, so a change
    // finds its host by key.
    return "INSERT INTO hosts (site, host_key, mac, ip, vendor, netbios_name, host_name, "
           "first_seen, last_seen, missed_scans, gone, random, mdns_name, device_kind) SELECT " +
           SiteOf("s") + ", " + MacOf("s", "h") + ", " + MacOf("s", "h") + ", " +
           AddressOf("s", "h") + ", " + VendorOf("h") + ", " + NetbiosOf("h") + ", " +
           HostNameOf("s", "h") + ", f, " + LastSeen(now) +
           ", CASE WHEN g = 1 THEN 5 ELSE 0 END, " + "g, CASE WHEN h % " + Num(kRandomEvery) +
           " = 7 THEN 1 ELSE 0 END, CASE WHEN h % 6 = 0 THEN 'host' || h || '.local' ELSE '' END, "
           "CASE WHEN h % 9 = 0 THEN 'printer' ELSE '' END FROM (" +
           HostNumbers(first) + ") x";
}

// The SELECT list that a caller appends must give ten values in exactly this order.
std::string SightingColumns() {
    return "INSERT INTO sightings (id, site, mac, ip, vendor, netbios_name, host_name, first_seen, "
           "last_seen, times_seen) SELECT ";
}

// Each host's sighting as it is now; the lab's in its last period.
std::string CurrentSightings(history::Seconds first, history::Seconds now) {
    const std::string labFirst =
        Num(first + (kSightingsPerLabHost - 1) * (kLabSightingDays * kDay));
    // BigSiteRows and LabRows compute this id again to point at the sighting.
    return SightingColumns() + "s * " + Num(kSightingIdsPerSite) + " + h + 1, " + SiteOf("s") +
           ", " + MacOf("s", "h") + ", " + AddressOf("s", "h") + ", " + VendorOf("h") + ", " +
           NetbiosOf("h") + ", " + HostNameOf("s", "h") + ", CASE WHEN s = " + Num(kLabSiteNumber) +
           " THEN " + labFirst + " ELSE f END, " + LastSeen(now) + ", 100 + h % 1000 FROM (" +
           HostNumbers(first) + ") x";
}

// One big-site host in kMovedEvery was at another address before.
std::string FormerSightings(history::Seconds first, history::Seconds now) {
    return SightingColumns() + Num(kMovedSightingIds) + " + s * " + Num(kSightingIdsPerSite) +
           " + h + 1, " + SiteOf("s") + ", " + MacOf("s", "h") + ", " + FormerAddressOf("s", "h") +
           ", " + VendorOf("h") + ", " + NetbiosOf("h") + ", " + HostNameOf("s", "h") +
           ", f, f + (" + Num(now) + " - f) / 4, 10 FROM (" + HostNumbers(first) +
           ") x WHERE s < " + Num(kLabSiteNumber) + " AND h % " + Num(kMovedEvery) + " = 0";
}

// The lab's hosts in their earlier periods, a day's gap after each.
std::string LabSightings(history::Seconds first) {
    // Only the periods before the last are written here, as CurrentSightings adds that one. Period
    // 2 begins 36 days in, plus up to an hour depending on the host, and ends at day 53; period 3
    // begins at day 54.
    const std::string period = Num(kLabSightingDays * kDay);
    const std::string s = Num(kLabSiteNumber);
    return SightingColumns() + Num(kLabSightingIds) + " + p.n * " + Num(kLabSightingIdsPerPeriod) +
           " + b.n + 1, '" + kLabSite + "', " + MacOf(s, "b.n") + ", " +
           LabAddressOf("p.n", "b.n") + ", " + VendorOf("b.n") + ", " + NetbiosOf("b.n") + ", " +
           HostNameOf(s, "b.n") + ", " + Num(first) + " + p.n * " + period + " + b.n % 3600, " +
           Num(first) + " + p.n * " + period + " + " + Num((kLabSightingDays - 1) * kDay) +
           ", 5000 FROM numbers p, numbers b WHERE p.n < " + Num(kSightingsPerLabHost - 1) +
           " AND b.n < " + Num(kLabHosts);
}

std::string Scans(history::Seconds first) {
    // Scan n of a site has the id site * kScanIdsPerSite + n + 1, which BigSiteRows, LabRows and
    // the changes' scan expressions rely on.
    const std::string f = Num(first);
    const std::string big = Num(kBigScanInterval);
    const std::string lab = Num(kLabScanInterval);
    return "INSERT INTO scans (id, site, started, ended, network_line, history_time, kind) SELECT "
           "a.n * " +
           Num(kScanIdsPerSite) + " + b.n + 1, " + SiteOf("a.n") + ", " + f + " + b.n * " + big +
           ", " + f + " + b.n * " + big + " + 60, 'Network(s) - 10.' || (a.n * 2) || '.0.0', " + f +
           " + b.n * " + big + ", 'sweep' FROM numbers a, numbers b WHERE a.n < " + Num(kBigSites) +
           " AND b.n < " + Num(kBigScans) + " UNION ALL SELECT " +
           Num(kLabSiteNumber * kScanIdsPerSite + 1) + " + b.n, '" + kLabSite + "', " + f +
           " + b.n * " + lab + ", " + f + " + b.n * " + lab + " + 20, 'Network(s) - 10.204.0.0', " +
           f + " + b.n * " + lab + ", 'sweep' FROM numbers b WHERE b.n < " + Num(kLabScans);
}

// The newest scan of each big site: its present hosts.
std::string BigSiteRows() {
    // The newest scan is number kBigScans - 1, so its id ends in kBigScans. Row indexes come from
    // the host number and skip the gone hosts.
    return "INSERT INTO scan_rows (scan_id, row_index, section, sighting_id) SELECT a.n * " +
           Num(kScanIdsPerSite) + " + " + Num(kBigScans) + ", b.n + 1, 1, a.n * " +
           Num(kSightingIdsPerSite) + " + b.n + 1 FROM numbers a, numbers b WHERE a.n < " +
           Num(kBigSites) + " AND b.n < " + Num(kBigSiteHosts) + " AND b.n % " + Num(kGoneEvery) +
           " <> 0";
}

// The lab's last days of scans, each missing one host in 20 (another one each time).
std::string LabRows() {
    // Scan 40 misses hosts 0, 20, 40 and so on, scan 41 misses hosts 19, 39 and so on.
    return "INSERT INTO scan_rows (scan_id, row_index, section, sighting_id) SELECT " +
           Num(kLabSiteNumber * kScanIdsPerSite + 1) + " + b.n, c.n + 1, 1, " +
           Num(kLabSiteNumber * kSightingIdsPerSite) + " + c.n + 1 FROM numbers b, numbers c " +
           "WHERE b.n >= " + Num(kLabScans - kLabRowScans) + " AND b.n < " + Num(kLabScans) +
           " AND c.n < " + Num(kLabHosts) + " AND (b.n + c.n) % 20 <> 0";
}

// What differs between the big sites' changes and the lab's. The site expression is used in the
// inner SELECT over `numbers`, while id and scan are used in the outer one, where s and k are
// columns.
struct ChangeSeries {
    std::string site;  // the site number
    std::string id;    // of change number k
    std::string scan;  // of change number k
    int count = 0;
    int hosts = 0;
    int spread = 0;
    int step = 0;  // seconds between changes
};

std::string Changes(const ChangeSeries& c, history::Seconds first) {
    const std::string mac = MacOf("s", "h");
    std::string kinds =
        "CASE {k} % 7 WHEN 0 THEN 'new' WHEN 1 THEN 'gone' WHEN 2 THEN 'back' "
        "WHEN 3 THEN 'moved' WHEN 4 THEN 'renamed' WHEN 5 THEN 'mac-changed' "
        "ELSE 'random' END";
    // Conflict wins over the cycle of seven: change 9 is 'back' (9 % 7 = 2), but change 100 is
    // 'conflict'. The inner SELECT cannot use its own alias k, hence b.n. FillStatements searches
    // for the closing FROM ... WHERE text, so the two must be worded alike.
    const std::string numbers =
        "SELECT " + c.site + " AS s, b.n AS k, (b.n * " + Num(c.spread) + ") % " + Num(c.hosts) +
        " AS h, CASE WHEN b.n % " + Num(kConflictEvery) + " = 0 THEN 'conflict' ELSE " +
        Replaced(kinds, "{k}", "b.n") + " END AS kind FROM numbers b WHERE b.n < " + Num(c.count);
    // The old values are filled only for the kind they belong to. An old MAC has 9 where the site
    // digit stands, so it matches no host while there is no site 9. A conflict's answers name the
    // host and the next one, the last host pairing with host 0; that expression has its own
    // parentheses because MacOf puts operators right behind it.
    return "INSERT INTO changes (id, site, scan_id, seen_at, kind, host_key, mac, ip, vendor, "
           "netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name, answers, "
           "mdns_name) SELECT " +
           c.id + ", " + SiteOf("s") + ", " + c.scan + ", " + Num(first) + " + k * " + Num(c.step) +
           ", kind, " + mac + ", " + mac + ", " + AddressOf("s", "h") + ", " + VendorOf("h") +
           ", " + NetbiosOf("h") + ", " + HostNameOf("s", "h") +
           ", CASE WHEN kind = 'mac-changed' THEN '0050-59' || substr(CAST(h + 1000000 AS TEXT), "
           "2, 2) || '-' || substr(CAST(h + 1000000 AS TEXT), 4, 4) ELSE '' END, "
           "CASE WHEN kind = 'moved' THEN " +
           FormerAddressOf("s", "h") +
           " ELSE '' END, CASE WHEN kind = 'renamed' THEN 'OLD' || h ELSE '' END, '', "
           "CASE WHEN kind = 'conflict' THEN " +
           mac + " || ' VMware, Inc.\n' || " + MacOf("s", "((h + 1) % " + Num(c.hosts) + ")") +
           " || ' Intel Corporate' ELSE '' END, CASE WHEN h % 6 = 0 THEN 'host' || h || "
           "'.local' ELSE '' END FROM (" +
           numbers + ") x";
}

}  // namespace

std::string BigSiteName(int site) {
    return site >= 0 && site < kBigSites ? kBigSiteNames[static_cast<std::size_t>(site)] : kLabSite;
}

// The C++ twin of MacOf, for finding a filled host without asking the database: site 1, host 12345
// gives 0050-5101-2345 here as well.
std::string FillMac(int site, int host) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d%02d-%04d",
                  host % kRandomEvery == 7 ? "0a50-5" : "0050-5", site, host / 10000 % 100,
                  host % 10000);
    return text;
}

std::string FillAddress(int site, int host) {
    if (site == kLabSiteNumber) {
        return "10." + std::to_string(200 + kSightingsPerLabHost - 1) + "." +
               std::to_string(host / 254) + "." + std::to_string(host % 254 + 1);
    }
    return "10." + std::to_string(site * 2 + host / 64516) + "." +
           std::to_string(host / 254 % 254) + "." + std::to_string(host % 254 + 1);
}

// The recursion adds a row while n is below the last number, so the table holds 0 to kFillNumbers
// - 1, the same as the PostgreSQL statement gives.
std::string SqliteNumbersStatement() {
    return "CREATE TABLE numbers AS WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM "
           "c WHERE n < " +
           Num(kFillNumbers - 1) + ") SELECT n FROM c";
}

std::string PostgresNumbersStatement() {
    return "CREATE TABLE numbers AS SELECT generate_series(0, " + Num(kFillNumbers - 1) + ") AS n";
}

std::vector<std::string> FillStatements(history::Seconds now) {
    const history::Seconds first = now - kFillDays * kDay;
    ChangeSeries big;
    big.site = "a.n";
    big.count = kBigSiteChanges;
    big.hosts = kBigSiteHosts;
    big.spread = kBigChangeSpread;
    big.step = kBigChangeStep;
    // Interleaves the sites, so ids stay unique and rise with time: with four sites, change 2 of
    // site 1 gets id 10. The highest is kBigSites * kBigSiteChanges, and the lab's ids start right
    // after it.
    big.id = "k * " + Num(kBigSites) + " + s + 1";
    // Integer division finds the latest scan started by the time of the change: 3.5 intervals in,
    // that is scan number 3, whose id ends in 4.
    big.scan = "s * " + Num(kScanIdsPerSite) + " + k * " + Num(kBigChangeStep) + " / " +
               Num(kBigScanInterval) + " + 1";
    // The big sites' series: one per site, the site a number of `numbers a`.
    std::string bigChanges = Changes(big, first);
    // Joins the site numbers in, as `a.n` has no table before this. If the searched text no longer
    // matched, Replaced would return the statement unchanged and the database would reject it.
    bigChanges = Replaced(bigChanges, "FROM numbers b WHERE b.n < " + Num(kBigSiteChanges),
                          "FROM numbers a, numbers b WHERE a.n < " + Num(kBigSites) +
                              " AND b.n < " + Num(kBigSiteChanges));
    ChangeSeries lab;
    lab.site = Num(kLabSiteNumber);
    lab.count = kLabChanges;
    lab.hosts = kLabHosts;
    lab.spread = kLabChangeSpread;
    lab.step = kLabChangeStep;
    lab.id = Num(kBigSites * kBigSiteChanges) + " + k + 1";
    lab.scan = Num(kLabSiteNumber * kScanIdsPerSite + 1) + " + k * " + Num(kLabChangeStep) + " / " +
               Num(kLabScanInterval);
    // Scans and sightings come before the scan rows that refer to them, and scans before the
    // changes that name them.
    return {Scans(first),
            Hosts(first, now),
            CurrentSightings(first, now),
            FormerSightings(first, now),
            LabSightings(first),
            BigSiteRows(),
            LabRows(),
            bigChanges,
            Changes(lab, first)};
}

}  // namespace nodulex::bench
