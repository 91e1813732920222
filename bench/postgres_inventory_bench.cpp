// The inventory in PostgreSQL against SQLite, on a PostgreSQL server of the run's own (initdb in
// a temporary folder, its socket only, durable settings: fsync and synchronous commits on):
//
//   1. Sites writing 2048-row scans at once, each through its own store as its daemon would:
//      rows a second, and the time of one scan's write, for 1 and for WRITERS sites at once,
//      on PostgreSQL and on one SQLite file. PostgreSQL twice: by COPY (the store's way) and
//      statement by statement (the store's way for a role without the right to temporary
//      tables, which is how every scan was written before COPY), in one run on one server.
//   2. A burst: BURST sites, each connected as its daemon is between scans, write a 250-row
//      scan at the same moment (the campus's sites on one timer): the time until the last one
//      committed, the time of one write, and whether every write went in at its first try
//      (a daemon whose write fails spools the scan). The server allows BURST connections and
//      a few more (see docs/benchmarks.md).
//   3. A history of SITES sites x DAYS days filled in bulk in both (see Fill), then the times
//      of `changes --since 24h` (every site, and one site) and of `hosts` through the stores.
//
//   postgres_inventory_bench [--earlier PROGRAM] [WRITERS [SITES [DAYS [BURST]]]]
//                                                            (defaults 32, 100, 90, 1000)
//
// --earlier runs PROGRAM (an earlier build of this benchmark, such as the one before COPY) for
// WRITERS sites first, on a server of its own, and prints this run's rows/s against its.
//
// Prints one figure per line; a few minutes. Run as root, the server runs as nobody.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "history/change_derivation.h"
#include "history/postgres_inventory_store.h"
#include "history/postgres_server.h"
#include "history/sqlite_inventory_store.h"

namespace {

using namespace nodulex::history;
using nodulex::testing::PostgresServer;
using Clock = std::chrono::steady_clock;

constexpr int kScanRows = 2048;
constexpr int kBurstRows = 250;
// Connections beyond the burst's own: the superuser's, the queries', the server's reserve.
constexpr int kSpareConnections = 20;
constexpr int kScansPerWriter = 8;
constexpr Seconds kInterval = 300;
// A host belongs to the moved group when k % 50 equals scan % 50, which is 41 of the 2048 hosts in
// scan 0. In scan 1 the next 41 move while the first group returns, so 82 addresses change.
constexpr int kMovedEvery = 50;  // one host in so many is at another address in each scan
constexpr int kQueryRounds = 50;
constexpr Seconds kDay = 24 * 60 * 60;
// The filled history: a scan every 15 minutes, 1 or 2 changes each (about 128 a day), 520 hosts
// and 800 sightings a site; the rows of the last day's scans only (250 a scan).
constexpr int kFillScansPerDay = 96;
constexpr int kFillHosts = 520;
constexpr int kFillSightings = 800;
// Row n of a scan points at the site's sighting n, so this must not exceed kFillSightings. One day
// gives 96 * 250 = 24000 rows a site, or 2.4 million for 100 sites.
constexpr int kFillRowsPerScan = 250;
// Host numbers below 254 all fall into the third octet 0, from .1 to .254, so each address of a
// site occurs once.
constexpr int kFillAddresses = 254;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Rounds to the nearest index: for 50 values, 0.95 * 49 + 0.5 = 47.05 picks index 47, the third
// largest. The min keeps rounding from passing the end, and no values give 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The mask keeps the result at four digits, so the MAC built from it has a fixed length; 300 gives
// "012c".
std::string Hex4(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xffff);
    return text;
}

// Scan `scan` of writer `site`: `hosts` hosts, some of them moved at each scan.
std::vector<ScanRow> WriterScan(int site, int scan, int hosts = kScanRows) {
    std::vector<ScanRow> rows;
    for (int k = 0; k < hosts; ++k) {
        ScanRow row;
        row.rowNumber = k + 1;
        row.section = 1;
        const int host = k % kMovedEvery == scan % kMovedEvery ? k + 4096 : k;
        row.ip = "10." + std::to_string(site) + "." + std::to_string(host / 254) + "." +
                 std::to_string(host % 254 + 1);
        row.mac = "0050-56" + Hex4(site).substr(2) + "-" + Hex4(k);
        row.vendor = "VMware, Inc.";
        row.hostName = "pc" + std::to_string(k) + ".site" + std::to_string(site) + ".bench.test";
        rows.push_back(std::move(row));
    }
    return rows;
}

// scanMs has one entry for each scan, however often its write was retried. With ok false the rate
// is meaningless, because rowsPerSecond counts the rows that were planned.
struct WriteFigures {
    double rowsPerSecond = 0;
    std::vector<double> scanMs;
    int busyRetries = 0;  // writes tried again after a busy database
    bool ok = true;
};

// `writers` sites at once, each through a store of its own from `open`.
WriteFigures WriteAtOnce(int writers, int firstSite,
                         const std::function<std::unique_ptr<InventoryStore>()>& open) {
    WriteFigures figures;
    std::vector<std::vector<double>> times(writers);
    std::vector<int> failed(writers, 0);
    std::vector<int> busy(writers, 0);
    const Seconds start = static_cast<Seconds>(std::time(nullptr)) - kDay;
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            auto store = open();
            if (!store) {
                failed[w] = 1;
                return;
            }
            SiteState state;
            const std::string site = "writer-" + std::to_string(firstSite + w);
            for (int s = 0; s < kScansPerWriter; ++s) {
                ScanRecord scan{site,
                                start + s * kInterval,
                                start + s * kInterval + 20,
                                "Network(s) - 10.0.0.0",
                                WriterScan(firstSite + w, s),
                                {},
                                false};
                const Derivation d = DeriveChanges(state, scan.rows, scan.started, 3);
                const auto t = Clock::now();
                StoreStatus status = store->WriteScan({scan, d.changes, d.hosts, d.addresses});
                // One SQLite file has one writer at a time: the others wait their turn.
                while (status.fault == StoreFault::kBusy) {
                    ++busy[w];
                    status = store->WriteScan({scan, d.changes, d.hosts, d.addresses});
                }
                times[w].push_back(Ms(Clock::now() - t));
                if (!status.ok()) {
                    std::fprintf(stderr, "postgres_inventory_bench: %s\n", status.message.c_str());
                    failed[w] = 1;
                    return;
                }
                ApplyDerivation(state, d);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = Ms(Clock::now() - began) / 1000;
    for (int w = 0; w < writers; ++w) {
        figures.ok = figures.ok && failed[w] == 0;
        figures.busyRetries += busy[w];
        figures.scanMs.insert(figures.scanMs.end(), times[w].begin(), times[w].end());
    }
    figures.rowsPerSecond =
        static_cast<double>(writers) * kScansPerWriter * kScanRows / std::max(seconds, 1e-9);
    return figures;
}

struct BurstFigures {
    double connectSeconds = 0;  // until every site was connected (before the burst)
    double seconds = 0;         // from the burst's start until the last write was answered
    std::vector<double> scanMs;
    int committed = 0;
    int failed = 0;  // writes that failed: a daemon would have spooled the scan
    int unopened = 0;
};

// `sites` sites, each with one scan of kBurstRows hosts written before, connected and waiting
// (as daemons are between scans), write their next scan at the same moment.
BurstFigures Burst(int sites, const std::function<std::unique_ptr<InventoryStore>()>& open) {
    BurstFigures figures;
    std::vector<double> times(sites, -1);
    std::vector<int> outcome(sites, 0);  // 1 committed, 2 failed, 3 not opened
    const Seconds start = static_cast<Seconds>(std::time(nullptr)) - kDay;
    const auto began = Clock::now();
    Clock::time_point burstStart;
    std::barrier ready(sites, [&]() noexcept { burstStart = Clock::now(); });
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < sites; ++w) {
        threads.emplace_back([&, w] {
            auto store = open();
            SiteState state;
            const std::string site = "burst-" + std::to_string(w);
            const auto scanOf = [&](int s) {
                return ScanRecord{site,
                                  start + s * kInterval,
                                  start + s * kInterval + 20,
                                  "Network(s) - 10.0.0.0",
                                  WriterScan(w, s, kBurstRows),
                                  {},
                                  false};
            };
            bool ok = store != nullptr;
            if (ok) {
                const ScanRecord first = scanOf(0);
                const Derivation d = DeriveChanges(state, first.rows, first.started, 3);
                ok = store->WriteScan({first, d.changes, d.hosts, d.addresses}).ok();
                ApplyDerivation(state, d);
            }
            ++connected;
            ready.arrive_and_wait();
            if (!ok) {
                outcome[w] = 3;
                return;
            }
            const ScanRecord next = scanOf(1);
            const Derivation d = DeriveChanges(state, next.rows, next.started, 3);
            const StoreStatus status = store->WriteScan({next, d.changes, d.hosts, d.addresses});
            times[w] = Ms(Clock::now() - burstStart);
            outcome[w] = status.ok() ? 1 : 2;
            if (!status.ok()) {
                std::fprintf(stderr, "postgres_inventory_bench: burst: %s\n",
                             status.message.c_str());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    figures.connectSeconds = Ms(burstStart - began) / 1000;
    for (int w = 0; w < sites; ++w) {
        figures.committed += outcome[w] == 1 ? 1 : 0;
        figures.failed += outcome[w] == 2 ? 1 : 0;
        figures.unopened += outcome[w] == 3 ? 1 : 0;
        if (times[w] >= 0) {
            figures.scanMs.push_back(times[w]);
            figures.seconds = std::max(figures.seconds, times[w] / 1000);
        }
    }
    return figures;
}

// The history in bulk, one text for both databases: `numbers` holds 0 .. N-1 first. Times end
// at `now`; text of the lengths the daemon writes.
std::vector<std::string> FillStatements(int sites, int days, Seconds now) {
    // Scans of one site: 90 days * 96 = 8640. The ids in the statements are computed from this
    // number.
    const std::string scans = std::to_string(days * kFillScansPerDay);
    const std::string first = std::to_string(now - static_cast<Seconds>(days) * kDay);
    // 86400 / 96 = 900 seconds. The last scan of each site is therefore at now - 900, the
    // last_seen that hosts and sightings are given below.
    const std::string step = std::to_string(kDay / kFillScansPerDay);
    // Adding 1000 and cutting off the first digit pads with zeros in SQL that both databases
    // accept: 42 becomes 1042, then "042".
    const std::string siteName = "'site-' || substr(CAST(a.n + 1000 AS TEXT), 2, 3)";
    const std::string mac =
        "'0050-56' || substr(CAST(a.n + 100 AS TEXT), 2, 2) || '-' || "
        "substr(CAST(MOD + 10000 AS TEXT), 2, 4)";
    // Puts an SQL expression in the place of MOD, where 10000 is added to it for the padding. Site
    // 3 with number 17 gives 0050-5603-0017.
    const auto macOf = [&](const std::string& number) {
        std::string text = mac;
        text.replace(text.find("MOD"), 3, number);
        return text;
    };
    const std::string ip = "'10.' || a.n || '.' || (HOST / 254) || '.' || (HOST % 254 + 1)";
    const auto ipOf = [&](const std::string& number) {
        std::string text = ip;
        for (std::size_t at; (at = text.find("HOST")) != std::string::npos;) {
            text.replace(at, 4, number);
        }
        return text;
    };
    const std::string sitesText = std::to_string(sites);
    // The order matters to a reader of the ids: scans come first, and changes and scan_rows repeat
    // their id formula. Changes reserve two ids a scan, (scan id - 1) * 2 + 1 and the one after
    // it, and the second stays unused where a scan has only one change.
    std::vector<std::string> statements;
    // In the cross join a.n is the site and b.n the scan within it. Site 2, scan 5 gets id 2 *
    // 8640 + 5 + 1 = 17286, so that later statements can compute a scan's id without looking it
    // up.
    statements.push_back(
        "INSERT INTO scans (id, site, started, ended, network_line) SELECT a.n * " + scans +
        " + b.n + 1, " + siteName + ", " + first + " + b.n * " + step + ", " + first + " + b.n * " +
        step + " + 20, 'Network(s) - 10.' || a.n || '.0.0' FROM numbers a, numbers b WHERE a.n < " +
        sitesText + " AND b.n < " + scans);
    // One change at each scan, a second at every third: new, gone, back, moved, renamed...
    statements.push_back(
        "INSERT INTO changes (id, site, scan_id, seen_at, kind, host_key, mac, ip, vendor, "
        "netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name) SELECT "
        "(a.n * " +
        scans + " + b.n) * 2 + c.n + 1, " + siteName + ", a.n * " + scans + " + b.n + 1, " + first +
        " + b.n * " + step +
        ", CASE (b.n + c.n) % 7 WHEN 0 THEN 'new' WHEN 1 THEN 'gone' WHEN 2 THEN 'back' WHEN 3 "
        "THEN 'moved' WHEN 4 THEN 'renamed' WHEN 5 THEN 'mac-changed' ELSE 'random' END, " +
        macOf("(b.n * 7 + c.n) % " + std::to_string(kFillHosts)) + ", " +
        macOf("(b.n * 7 + c.n) % " + std::to_string(kFillHosts)) + ", " +
        ipOf("((b.n * 7 + c.n) % " + std::to_string(kFillHosts) + ")") +
        ", 'VMware, Inc.', 'PC' || ((b.n * 7 + c.n) % 520), 'pc' || ((b.n * 7 + c.n) % 520) || "
        "'.site.bench.test', '', '', '', '' FROM numbers a, numbers b, numbers c WHERE a.n < " +
        sitesText + " AND b.n < " + scans + " AND c.n < 2 AND (c.n = 0 OR b.n % 3 = 0)");
    // The host numbers 0 to 519 are the range that the changes draw from with their % 520, so each
    // change names a host that exists. Every 37th host is marked gone, 15 of a site's 520.
    statements.push_back(
        "INSERT INTO hosts (site, host_key, mac, ip, vendor, netbios_name, host_name, first_seen, "
        "last_seen, missed_scans, gone, random) SELECT " +
        siteName + ", " + macOf("b.n") + ", " + macOf("b.n") + ", " + ipOf("b.n") +
        ", 'VMware, Inc.', 'PC' || b.n, 'pc' || b.n || '.site.bench.test', " + first + " + b.n, " +
        std::to_string(now - 900) +
        ", b.n % 5, CASE WHEN b.n % 37 = 0 THEN 1 ELSE 0 END, 0 FROM "
        "numbers a, numbers b WHERE a.n < " +
        sitesText + " AND b.n < " + std::to_string(kFillHosts));
    // Ids run on from site to site: site 2 starts at 2 * 800 + 1 = 1601, which scan_rows relies
    // on. Numbers from 520 up are MACs without a row in hosts, and % 300 lets several MACs share
    // an address.
    statements.push_back(
        "INSERT INTO sightings (id, site, mac, ip, vendor, netbios_name, host_name, first_seen, "
        "last_seen, times_seen) SELECT a.n * " +
        std::to_string(kFillSightings) + " + b.n + 1, " + siteName + ", " + macOf("b.n") + ", " +
        ipOf("(b.n % 300)") + ", 'VMware, Inc.', 'PC' || b.n, 'pc' || b.n || '.site.bench.test', " +
        first + " + b.n, " + std::to_string(now - 900) + ", 1000 + b.n FROM numbers a, numbers b " +
        "WHERE a.n < " + sitesText + " AND b.n < " + std::to_string(kFillSightings));
    statements.push_back("INSERT INTO addresses (site, ip, mac, since) SELECT " + siteName + ", " +
                         ipOf("b.n") + ", " + macOf("b.n") + ", " + first +
                         " FROM numbers a, numbers b WHERE a.n < " + sitesText + " AND b.n < " +
                         std::to_string(kFillAddresses));
    // The rows of the last day's scans.
    statements.push_back(
        "INSERT INTO scan_rows (scan_id, row_index, section, sighting_id) SELECT a.n * " + scans +
        " + b.n + 1, c.n + 1, 1, a.n * " + std::to_string(kFillSightings) +
        " + c.n + 1 FROM "
        "numbers a, numbers b, numbers c WHERE a.n < " +
        sitesText + " AND b.n >= " + std::to_string((days - 1) * kFillScansPerDay) + " AND b.n < " +
        scans + " AND c.n < " + std::to_string(kFillRowsPerScan));
    return statements;
}

// count is the number of records the last round returned; PrintQuery compares it between the two
// stores.
struct QueryFigures {
    double p50 = 0;
    double p95 = 0;
    std::size_t count = 0;
};

// Calls query kQueryRounds times in a row, the first, possibly cold, round included. The query
// returns its record count, and the time covers building those records as well as the database's
// work.
template <typename Query>
QueryFigures Time(const Query& query) {
    std::vector<double> times;
    QueryFigures figures;
    for (int i = 0; i < kQueryRounds; ++i) {
        const auto t = Clock::now();
        figures.count = query();
        times.push_back(Ms(Clock::now() - t));
    }
    figures.p50 = Percentile(times, 0.5);
    figures.p95 = Percentile(times, 0.95);
    return figures;
}

// Opens a connection of its own for each call, apart from the one the store holds. When the open
// fails, the && skips the exec and error stays null, so the message comes from the handle, which
// must be closed even then.
bool SqliteExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    char* error = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "postgres_inventory_bench: SQLite: %s\n",
                     error != nullptr ? error : sqlite3_errmsg(db));
    }
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

// The ratio at the end compares rates, so above 1 PostgreSQL is the faster one; in PrintQuery it
// compares times and the reading is reversed.
void PrintWrites(const char* what, const WriteFigures& pg, const WriteFigures& sqlite) {
    std::printf(
        "%s: PostgreSQL %.0f rows/s (a scan p50 %.1f ms, p95 %.1f ms); SQLite %.0f rows/s "
        "(p50 %.1f ms, p95 %.1f ms, %d writes tried again after busy); "
        "PostgreSQL/SQLite %.2f\n",
        what, pg.rowsPerSecond, Percentile(pg.scanMs, 0.5), Percentile(pg.scanMs, 0.95),
        sqlite.rowsPerSecond, Percentile(sqlite.scanMs, 0.5), Percentile(sqlite.scanMs, 0.95),
        sqlite.busyRetries, pg.rowsPerSecond / sqlite.rowsPerSecond);
}

void PrintQuery(const char* what, const QueryFigures& pg, const QueryFigures& sqlite) {
    std::printf(
        "%s: %zu rows; PostgreSQL p50 %.2f ms, p95 %.2f ms; SQLite p50 %.2f ms, p95 "
        "%.2f ms; PostgreSQL/SQLite p50 %.2f\n",
        what, pg.count, pg.p50, pg.p95, sqlite.p50, sqlite.p95, pg.p50 / sqlite.p50);
    // Both databases were filled by the same statements, so different counts mean that the two
    // stores answer the same question differently, and the times are then not comparable.
    if (pg.count != sqlite.count) {
        std::printf("  the stores disagree: %zu rows against %zu\n", pg.count, sqlite.count);
    }
}

void PrintBurst(int sites, const BurstFigures& burst) {
    std::printf(
        "burst of %d sites writing a %d-row scan at once (connected beforehand, in %.1f s): "
        "%d committed, %d failed (spooled), %d not connected; the last answered after %.2f s; "
        "a write answered within p50 %.0f ms, p95 %.0f ms; %.0f rows/s\n",
        sites, kBurstRows, burst.connectSeconds, burst.committed, burst.failed, burst.unopened,
        burst.seconds, Percentile(burst.scanMs, 0.5), Percentile(burst.scanMs, 0.95),
        burst.committed * static_cast<double>(kBurstRows) / std::max(burst.seconds, 1e-9));
}

// What an earlier build of this benchmark (one that writes statement by statement, such as
// the one before COPY) measured for `writers` sites at once: its rows/s, p50 and p95.
struct Earlier {
    bool ok = false;
    double rowsPerSecond = 0;
    double p50 = 0;
    double p95 = 0;
};

Earlier RunEarlier(const std::string& program, int writers) {
    Earlier earlier;
    const std::string command = "'" + program + "' " + std::to_string(writers) + " 1 1 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return earlier;
    }
    const std::string wanted = std::to_string(writers) + " sites writing";
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text = line;
        const std::size_t at = text.find("PostgreSQL ");
        if (text.starts_with(wanted) && at != std::string::npos &&
            std::sscanf(text.c_str() + at, "PostgreSQL %lf rows/s (a scan p50 %lf ms, p95 %lf ms)",
                        &earlier.rowsPerSecond, &earlier.p50, &earlier.p95) == 3) {
            earlier.ok = true;
        }
    }
    pclose(pipe);
    return earlier;
}

}  // namespace

int main(int argc, char** argv) {
    std::string earlierProgram;
    if (argc > 2 && std::string_view(argv[1]) == "--earlier") {
        earlierProgram = argv[2];
        argc -= 2;
        argv += 2;
    }
    const int writers = argc > 1 ? std::atoi(argv[1]) : 32;
    const int sites = argc > 2 ? std::atoi(argv[2]) : 100;
    const int days = argc > 3 ? std::atoi(argv[3]) : 90;
    const int burstSites = argc > 4 ? std::atoi(argv[4]) : 1000;
    if (writers < 2 || sites < 1 || sites > 254 || days < 1 || burstSites < 1) {
        std::fprintf(stderr,
                     "usage: postgres_inventory_bench [--earlier PROGRAM] [WRITERS (2-) [SITES "
                     "(1-254) [DAYS [BURST]]]]\n");
        return 2;
    }
    // The earlier program first, on a server of its own, before this run's server starts.
    const Earlier earlier =
        earlierProgram.empty() ? Earlier{} : RunEarlier(earlierProgram, writers);
    if (!earlierProgram.empty() && !earlier.ok) {
        std::fprintf(stderr, "postgres_inventory_bench: no figures from %s\n",
                     earlierProgram.c_str());
        return 1;
    }
    if (auto why = PostgresServer::Unavailable()) {
        std::fprintf(stderr, "postgres_inventory_bench: %s\n", why->c_str());
        return 1;
    }
    // A connection for each site of the burst, and the files of its threads.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    PostgresServer::Options options;
    // The durability a database server of record has, not the tests' shortcuts; as many
    // connections as the campus has daemons, and some to spare.
    options.settings = {
        "fsync=on",
        "synchronous_commit=on",
        "full_page_writes=on",
        "shared_buffers=256MB",
        "max_wal_size=4GB",
        "max_connections=" + std::to_string(std::max(writers, burstSites) + kSpareConnections)};
    std::string error;
    auto server = PostgresServer::Start(options, error);
    if (!server) {
        std::fprintf(stderr, "postgres_inventory_bench: %s\n", error.c_str());
        return 1;
    }
    char pattern[] = "/tmp/nodulex-pgbench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::string dir = pattern;
    const auto cleanup = [&] { std::system(("rm -rf '" + dir + "'").c_str()); };
    std::printf("PostgreSQL server binaries: %s; load average at the start: ",
                PostgresServer::BinDir().c_str());
    std::fflush(stdout);
    std::system("cut -d' ' -f1-3 /proc/loadavg");

    // 1. Writes, as the daemons' roles do: one that may make temporary tables (COPY), one that
    // may not (statement by statement), each in a database of its own.
    const std::string writeFile = dir + "/write.db";
    const auto opener = [](const std::string& conninfo) {
        return [conninfo]() -> std::unique_ptr<InventoryStore> {
            StoreStatus status;
            auto store = PostgresInventoryStore::Open(
                conninfo, PostgresInventoryStore::Access::kWrite, status);
            if (!store) {
                std::fprintf(stderr, "postgres_inventory_bench: %s\n", status.message.c_str());
            }
            return store;
        };
    };
    const auto openSqlite = [&]() -> std::unique_ptr<InventoryStore> {
        StoreStatus status;
        auto store =
            SqliteInventoryStore::Open(writeFile, SqliteInventoryStore::Access::kWrite, status);
        if (!store) {
            std::fprintf(stderr, "postgres_inventory_bench: %s\n", status.message.c_str());
        }
        return store;
    };
    const bool roles =
        server->CreateDatabase("rowwise") && server->CreateDatabase("burst") &&
        server->RunSql("rowwise", "REVOKE TEMPORARY ON DATABASE rowwise FROM PUBLIC") &&
        opener(server->ConnInfo())() && opener(server->ConnInfo("rowwise"))() &&
        opener(server->ConnInfo("burst"))() && server->CreateRole("writer") &&
        server->GrantWriter("nodulex", "writer") && server->GrantWriter("rowwise", "writer") &&
        server->GrantWriter("burst", "writer");  // the schemas first, before the writers race
    if (!roles || !openSqlite()) {
        std::fprintf(stderr, "postgres_inventory_bench: could not set up the databases\n");
        cleanup();
        return 1;
    }
    const auto openPg = opener(server->ConnInfo("nodulex", "writer"));
    const auto openRowwise = opener(server->ConnInfo("rowwise", "writer"));
    for (const int count : {1, writers}) {
        const int firstSite = count == 1 ? 0 : 1;
        const WriteFigures pg = WriteAtOnce(count, firstSite, openPg);
        const WriteFigures statements = WriteAtOnce(count, firstSite, openRowwise);
        const WriteFigures sqlite = WriteAtOnce(count, firstSite, openSqlite);
        if (!pg.ok || !statements.ok || !sqlite.ok) {
            cleanup();
            return 1;
        }
        const std::string what = std::to_string(count) + " site" + (count == 1 ? "" : "s") +
                                 " writing " + std::to_string(kScansPerWriter) + " scans of " +
                                 std::to_string(kScanRows) + " rows";
        PrintWrites((what + ", by COPY").c_str(), pg, sqlite);
        PrintWrites((what + ", statement by statement").c_str(), statements, sqlite);
        std::printf("  COPY/statements: %.2f x the rows/s; a scan p50 %.2f x, p95 %.2f x\n",
                    pg.rowsPerSecond / statements.rowsPerSecond,
                    Percentile(pg.scanMs, 0.5) / Percentile(statements.scanMs, 0.5),
                    Percentile(pg.scanMs, 0.95) / Percentile(statements.scanMs, 0.95));
        std::printf("  a scan by COPY / SQLite: p50 %.2f x\n",
                    Percentile(pg.scanMs, 0.5) / Percentile(sqlite.scanMs, 0.5));
        if (count == writers && earlier.ok) {
            std::printf(
                "  %s: %.0f rows/s (a scan p50 %.1f ms, p95 %.1f ms); by COPY / it: %.2f x the "
                "rows/s\n",
                earlierProgram.c_str(), earlier.rowsPerSecond, earlier.p50, earlier.p95,
                pg.rowsPerSecond / earlier.rowsPerSecond);
        }
    }

    // 2. The burst.
    const BurstFigures burst = Burst(burstSites, opener(server->ConnInfo("burst", "writer")));
    PrintBurst(burstSites, burst);
    if (burst.committed != burstSites) {
        cleanup();
        return 1;
    }

    // 3. The history.
    const Seconds now = static_cast<Seconds>(std::time(nullptr));
    const std::string historyFile = dir + "/history.db";
    if (!server->CreateDatabase("history")) {
        cleanup();
        return 1;
    }
    StoreStatus status;
    auto pg = PostgresInventoryStore::Open(server->ConnInfo("history"),
                                           PostgresInventoryStore::Access::kWrite, status);
    auto sqlite =
        SqliteInventoryStore::Open(historyFile, SqliteInventoryStore::Access::kWrite, status);
    if (!pg || !sqlite) {
        std::fprintf(stderr, "postgres_inventory_bench: %s\n", status.message.c_str());
        cleanup();
        return 1;
    }
    const int numbers = std::max(days * kFillScansPerDay, std::max(sites, kFillSightings));
    const auto fillPg = Clock::now();
    bool filled = server->RunSql("history", "CREATE TABLE numbers AS SELECT generate_series(0, " +
                                                std::to_string(numbers - 1) + ") AS n");
    const auto fillSqlite = Clock::now();
    filled = filled && SqliteExec(historyFile,
                                  "CREATE TABLE numbers AS WITH RECURSIVE c(n) AS "
                                  "(SELECT 0 UNION ALL SELECT n + 1 FROM c WHERE n < " +
                                      std::to_string(numbers - 1) + ") SELECT n FROM c");
    // Without it, SQLite's nested loops would read the whole table for each row of the others.
    const std::string index = "CREATE UNIQUE INDEX numbers_by_n ON numbers (n)";
    filled = filled && server->RunSql("history", index) && SqliteExec(historyFile, index);
    double pgFillMs = Ms(fillSqlite - fillPg);
    double sqliteFillMs = Ms(Clock::now() - fillSqlite);
    for (const std::string& statement : FillStatements(sites, days, now)) {
        std::string output;
        auto t = Clock::now();
        if (!server->RunSql("history", statement, &output)) {
            std::fprintf(stderr, "postgres_inventory_bench: %s\n", output.c_str());
            filled = false;
            break;
        }
        pgFillMs += Ms(Clock::now() - t);
        t = Clock::now();
        filled = filled && SqliteExec(historyFile, "BEGIN; " + statement + "; COMMIT");
        sqliteFillMs += Ms(Clock::now() - t);
    }
    filled = filled && server->RunSql("history", "DROP TABLE numbers") &&
             server->RunSql("history", "VACUUM ANALYZE") &&
             SqliteExec(historyFile, "DROP TABLE numbers; ANALYZE");
    if (!filled) {
        cleanup();
        return 1;
    }
    std::string counts;
    server->RunSql("history",
                   "SELECT (SELECT COUNT(*) FROM scans) || ' scans, ' || (SELECT COUNT(*) FROM "
                   "changes) || ' changes, ' || (SELECT COUNT(*) FROM scan_rows) || ' rows, ' || "
                   "(SELECT COUNT(*) FROM hosts) || ' hosts, ' || (SELECT COUNT(*) FROM sightings) "
                   "|| ' sightings; ' || pg_size_pretty(pg_database_size('history'))",
                   &counts);
    if (!counts.empty() && counts.back() == '\n') {
        counts.pop_back();
    }
    std::printf(
        "history of %d sites x %d days: %s; filled in %.1f s (PostgreSQL), %.1f s "
        "(SQLite)\n",
        sites, days, counts.c_str(), pgFillMs / 1000, sqliteFillMs / 1000);

    const Seconds since = now - kDay;
    const auto changes = [&](InventoryStore& store, const SiteScope& site) {
        return [&store, site, since] {
            std::vector<ChangeRecord> records;
            if (!store.ChangesSince(since, site, records).ok()) {
                std::fprintf(stderr, "postgres_inventory_bench: the changes failed\n");
            }
            return records.size();
        };
    };
    const auto hosts = [](InventoryStore& store) {
        return [&store] {
            std::vector<HostRecord> records;
            store.Hosts(std::nullopt, records);
            return records.size();
        };
    };
    const SiteScope one = std::string("site-042");
    PrintQuery("changes --since 24h, every site", Time(changes(*pg, std::nullopt)),
               Time(changes(*sqlite, std::nullopt)));
    PrintQuery("changes --since 24h --site site-042", Time(changes(*pg, one)),
               Time(changes(*sqlite, one)));
    PrintQuery("hosts, every site", Time(hosts(*pg)), Time(hosts(*sqlite)));
    cleanup();
    return 0;
}
