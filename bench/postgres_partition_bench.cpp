// Pruning a PostgreSQL history with and without monthly partitions, on a server of the run's own
// (initdb in a temporary folder, its socket only):
//
//   1. The same history goes into a plain database, a plain one with the index of changes by
//      scan that the conversion adds, and one converted by
//      `nodulexctl upgrade --partition-by-month`: MONTHS months of one site scanned every
//      15 minutes with ROWS rows and 2 changes a scan, filled a day at a time in bulk, the
//      partitioned one's partitions made as the days come (as the daemons' pruning does).
//   2. Then the oldest month goes, and the next, ... until two are left: each time the daemon's
//      pruning (16 scans at a time) is called until no scan of the month is left, and the time
//      it took is printed beside the months the tables held.
//
//   postgres_partition_bench [MONTHS [ROWS]]      (defaults 12, 100)
//
// Prints one line per month removed; about two minutes. Run as root, the server runs as nobody.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "history/inventory_recorder.h"
#include "history/postgres_inventory_store.h"
#include "history/postgres_partitions.h"
#include "history/postgres_server.h"

namespace {

using namespace nodulex::history;
using nodulex::testing::PostgresServer;
using Clock = std::chrono::steady_clock;

constexpr Seconds kDay = 24 * 60 * 60;
constexpr int kScansPerDay = 96;
constexpr Seconds kInterval = kDay / kScansPerDay;
constexpr char kSite[] = "bench";
// The history starts so many months after the server's current one: every month of it gets its
// partition on the way, none is the table as it was.
constexpr int kFirstMonthAhead = 3;
constexpr int kMonthsLeft = 2;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Value(const PostgresServer& server, const std::string& database,
                  const std::string& sql) {
    std::string out;
    if (!server.RunSql(database, sql, &out)) {
        std::fprintf(stderr, "postgres_partition_bench: %s: %s\n", sql.c_str(), out.c_str());
        std::exit(1);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// One day of scans from `day` on, with their rows and changes, in one statement.
std::string DayOfScans(Seconds day, int rows) {
    const std::string site = std::string("'") + kSite + "'";
    return "WITH s AS (INSERT INTO scans (site, started, ended, network_line, history_time) "
           "SELECT " +
           site + ", " + std::to_string(day) + " + g * " + std::to_string(kInterval) + ", " +
           std::to_string(day) + " + g * " + std::to_string(kInterval) +
           " + 60, 'Network(s) - 10.0.0.0', " + std::to_string(day) + " + g * " +
           std::to_string(kInterval) + " FROM generate_series(0, " +
           std::to_string(kScansPerDay - 1) +
           ") g RETURNING id, started), r AS (INSERT INTO scan_rows (scan_id, row_index, section, "
           "sighting_id) SELECT s.id, k, 1, k FROM s, generate_series(1, " +
           std::to_string(rows) +
           ") k) INSERT INTO changes (site, scan_id, seen_at, kind, host_key, mac, ip, vendor, "
           "netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name) SELECT " +
           site +
           ", s.id, s.started, 'moved', '0050-5600-' || lpad(k::text, 4, '0'), "
           "'0050-5600-' || lpad(k::text, 4, '0'), '10.0.0.' || (s.id % 250 + 1), '', '', '', "
           "'', '10.0.1.' || k, '', '' FROM s, generate_series(1, 2) k";
}

struct Database {
    std::string name;
    bool indexed = false;
    bool partitioned = false;
    std::unique_ptr<PostgresInventoryStore> store;
};

}  // namespace

int main(int argc, char** argv) {
    const int months = argc > 1 ? std::atoi(argv[1]) : 12;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 100;
    if (months <= kMonthsLeft || rows < 1) {
        std::fprintf(stderr, "usage: postgres_partition_bench [MONTHS > %d [ROWS]]\n", kMonthsLeft);
        return 2;
    }
    std::string error;
    auto server = PostgresServer::Start(error);
    if (server == nullptr) {
        std::fprintf(stderr, "postgres_partition_bench: no server: %s\n", error.c_str());
        return 1;
    }
    std::vector<Database> databases(3);
    databases[0].name = "plain";
    databases[1].name = "indexed";
    databases[1].indexed = true;
    databases[2].name = "partitioned";
    databases[2].partitioned = true;
    for (Database& database : databases) {
        StoreStatus status;
        if (!server->CreateDatabase(database.name) ||
            !(database.store =
                  PostgresInventoryStore::Open(server->ConnInfo(database.name),
                                               PostgresInventoryStore::Access::kWrite, status))) {
            std::fprintf(stderr, "postgres_partition_bench: %s\n", status.message.c_str());
            return 1;
        }
        if (database.indexed) {
            Value(*server, database.name, "CREATE INDEX changes_by_scan ON changes (scan_id)");
        }
        PartitionReport report;
        if (database.partitioned &&
            !(status = PartitionByMonth(server->ConnInfo(database.name), report)).ok()) {
            std::fprintf(stderr, "postgres_partition_bench: %s\n", status.message.c_str());
            return 1;
        }
    }
    std::vector<Seconds> monthStarts;
    for (int month = 0; month <= months; ++month) {
        monthStarts.push_back(std::stoll(Value(
            *server, "postgres",
            "SELECT extract(epoch FROM date_trunc('month', now() AT TIME ZONE 'UTC') + interval "
            "'" +
                std::to_string(kFirstMonthAhead + month) + " months')::bigint")));
    }
    const auto filled = Clock::now();
    for (Seconds day = monthStarts.front(); day < monthStarts.back(); day += kDay) {
        for (const Database& database : databases) {
            Value(*server, database.name, DayOfScans(day, rows));
            if (database.partitioned) {
                Value(*server, database.name,
                      "SELECT nodulex_partition_upkeep(" + std::to_string(day + kDay) + ")");
            }
        }
    }
    std::printf("filled %d months of %d scans a day, %d rows and 2 changes each, in %.0f s\n",
                months, kScansPerDay, rows, Ms(Clock::now() - filled) / 1000);
    std::printf(
        "partitions: changes %s, scan_rows %s\n",
        Value(*server, "partitioned", "SELECT count(*) FROM nodulex_partitions('changes')").c_str(),
        Value(*server, "partitioned", "SELECT count(*) FROM nodulex_partitions('scan_rows')")
            .c_str());
    std::printf("%-12s %10s %7s %12s %7s %15s %7s\n", "months held", "plain ms", "prunes",
                "indexed ms", "prunes", "partitioned ms", "prunes");
    for (int oldest = 0; oldest + kMonthsLeft < months; ++oldest) {
        const Seconds before = monthStarts[static_cast<std::size_t>(oldest) + 1];
        double ms[3] = {0, 0, 0};
        int prunes[3] = {0, 0, 0};
        for (std::size_t d = 0; d < databases.size(); ++d) {
            Database& database = databases[d];
            const std::string left =
                "SELECT count(*) FROM scans WHERE started < " + std::to_string(before);
            while (Value(*server, database.name, left) != "0") {
                const auto t = Clock::now();
                const StoreStatus status =
                    database.store->Prune(kSite, before, kMostScansPrunedAtOnce);
                ms[d] += Ms(Clock::now() - t);
                ++prunes[d];
                if (!status.ok()) {
                    std::fprintf(stderr, "postgres_partition_bench: %s\n", status.message.c_str());
                    return 1;
                }
            }
        }
        std::printf("%-12d %10.0f %7d %12.0f %7d %15.0f %7d\n", months - oldest, ms[0], prunes[0],
                    ms[1], prunes[1], ms[2], prunes[2]);
        std::fflush(stdout);
    }
    return 0;
}
