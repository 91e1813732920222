// Monthly partitions of a PostgreSQL history, on servers of the test's own: the conversion of a
// filled history, and pruning that drops whole partitions yet removes what plain pruning does.
#include "history/postgres_partitions.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/change_derivation.h"
#include "history/inventory_recorder.h"
#include "history/store_backends.h"

namespace nodulex::history {
namespace {

using testing::Row;

constexpr Seconds kDay = 24 * 60 * 60;

// The rows of a table as text, one string each: what a database holds, to compare two.
std::set<std::string> Rows(const testing::PostgresBackend& backend, const std::string& table,
                           const std::string& columns) {
    std::set<std::string> rows;
    std::stringstream all(backend.Sql("SELECT concat_ws('/', " + columns + ") FROM " + table));
    for (std::string row; std::getline(all, row, ',');) {
        rows.insert(row);
    }
    return rows;
}

// What pruning may remove, table by table.
const std::map<std::string, std::string> kPrunedTables = {
    {"scans", "id, site, started, kind"},
    {"scan_rows", "scan_id, row_index, sighting_id"},
    {"changes", "id, site, seen_at, kind, host_key, ip"},
    {"sightings", "id, site, mac, ip, first_seen, last_seen, times_seen"},
};

std::string Partitions(const testing::PostgresBackend& backend, const std::string& table) {
    return backend.Sql("SELECT name FROM nodulex_partitions('" + table + "') ORDER BY low NULLS " +
                       "FIRST, is_default");
}

// What the queries read of a store.
struct Reads {
    explicit Reads(InventoryStore& store) {
        EXPECT_TRUE(store.Hosts(std::nullopt, hosts).ok());
        EXPECT_TRUE(store.ChangesSince(0, std::nullopt, changes).ok());
        EXPECT_TRUE(store.Scans(0, std::nullopt, scans).ok());
        EXPECT_TRUE(store.HistoryOfAddress("10.0.0.2", std::nullopt, history).ok());
    }
    std::vector<HostRecord> hosts;
    std::vector<ChangeRecord> changes;
    std::vector<ScanSummary> scans;
    HostHistory history;
};

class PostgresPartitionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NODULEX_SKIP_WITHOUT_POSTGRES();
        plain_ = std::make_unique<testing::PostgresBackend>();
        partitioned_ = std::make_unique<testing::PostgresBackend>();
        if (const std::string why = plain_->Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    static std::unique_ptr<InventoryStore> Open(testing::PostgresBackend& backend) {
        StoreStatus status;
        auto store = backend.Open(false, status);
        EXPECT_TRUE(status.ok()) << status.message;
        return store;
    }

    std::unique_ptr<testing::PostgresBackend> plain_;
    std::unique_ptr<testing::PostgresBackend> partitioned_;
};

// Two sites over four months, a later version's column and index, a reader's grant: after the
// conversion the queries read the same, the next scan is numbered on, and running it again
// changes nothing.
TEST_F(PostgresPartitionsTest, AFilledHistoryIsConvertedWithEverythingItHadAndReadsTheSame) {
    auto store = Open(*partitioned_);
    ASSERT_TRUE(store);
    const Seconds start = static_cast<Seconds>(std::time(nullptr)) - 120 * kDay;
    std::map<std::string, SiteState> states;
    for (int scan = 0; scan < 40; ++scan) {
        for (const char* site : {"lab", "office"}) {
            std::vector<ScanRow> rows = {Row("10.0.0.1", "0050-5600-0001", "gw.lan")};
            if (scan % 3 != 0) {
                rows.push_back(
                    Row("10.0.0.2", scan % 2 == 0 ? "0050-5600-0002" : "0050-5600-0003"));
            }
            ASSERT_TRUE(
                testing::WriteDerivedScan(*store, states[site], site, start + scan * 3 * kDay, rows)
                    .ok());
        }
    }
    ASSERT_TRUE(partitioned_->Run(
        "ALTER TABLE changes ADD COLUMN folded TEXT NOT NULL DEFAULT 'x';"
        "CREATE INDEX changes_by_site_folded ON changes (site, folded);"
        "CREATE INDEX scan_rows_by_sighting ON scan_rows (sighting_id) WHERE section > 0;"
        "CREATE ROLE partition_reader; GRANT SELECT ON changes, scan_rows TO partition_reader;"));
    const std::string columns =
        "SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod) || ' ' || "
        "attnotnull || ' ' || coalesce(pg_get_expr(d.adbin, d.adrelid), ''), '; ' ORDER BY attnum) "
        "FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = "
        "a.attnum WHERE attrelid = '";
    const std::string indexes =
        "SELECT string_agg(regexp_replace(pg_get_indexdef(indexrelid), ' ON (ONLY )?', ' ON '), "
        "'; ' ORDER BY indexrelid::regclass::text) FROM pg_index WHERE indrelid = '";
    std::map<std::string, std::string> before;
    for (const char* table : {"changes", "scan_rows"}) {
        before[std::string(table) + " columns"] =
            partitioned_->Sql(columns + table + "'::regclass AND attnum > 0");
        before[std::string(table) + " indexes"] =
            partitioned_->Sql(indexes + table + "'::regclass");
    }
    const Reads reads(*store);
    ASSERT_GT(reads.changes.size(), 40u);

    PartitionReport report;
    StoreStatus status = PartitionByMonth(partitioned_->ConnInfo(), report);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_TRUE(report.converted);
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM pg_partitioned_table"), "2");
    for (const char* table : {"changes", "scan_rows"}) {
        EXPECT_EQ(partitioned_->Sql(columns + table + "'::regclass AND attnum > 0"),
                  before[std::string(table) + " columns"]);
    }
    // Every index is on the partitioned table; its primary key holds the month's column.
    std::string changesIndexes = before["changes indexes"];
    const std::string key = "changes_pkey ON public.changes USING btree (id)";
    ASSERT_NE(changesIndexes.find(key), std::string::npos) << changesIndexes;
    changesIndexes.replace(changesIndexes.find(key), key.size(),
                           "changes_pkey ON public.changes USING btree (id, seen_at)");
    // Among them the one the pruning's look-ups of changes by scan need, which the schema has.
    const std::string indexesAfter = partitioned_->Sql(indexes + "changes'::regclass");
    EXPECT_NE(indexesAfter.find("CREATE INDEX changes_by_scan ON public.changes USING btree "
                                "(scan_id); "),
              std::string::npos)
        << indexesAfter;
    EXPECT_EQ(indexesAfter, changesIndexes);
    EXPECT_EQ(partitioned_->Sql(indexes + "scan_rows'::regclass"), before["scan_rows indexes"]);
    EXPECT_EQ(partitioned_->Sql("SELECT has_table_privilege('partition_reader', 'changes', "
                                "'SELECT') AND has_table_privilege('partition_reader', "
                                "'scan_rows', 'SELECT')"),
              "t");

    const Reads after(*store);
    EXPECT_EQ(after.hosts.size(), reads.hosts.size());
    ASSERT_EQ(after.changes.size(), reads.changes.size());
    for (std::size_t i = 0; i < reads.changes.size(); ++i) {
        EXPECT_EQ(after.changes[i].change, reads.changes[i].change) << i;
        EXPECT_EQ(after.changes[i].id, reads.changes[i].id) << i;
    }
    EXPECT_EQ(after.scans, reads.scans);
    EXPECT_EQ(after.history.sightings, reads.history.sightings);
    EXPECT_EQ(after.history.changes.size(), reads.history.changes.size());

    const std::string partitions =
        Partitions(*partitioned_, "changes") + " " + Partitions(*partitioned_, "scan_rows");
    ASSERT_TRUE(PartitionByMonth(partitioned_->ConnInfo(), report).ok());
    EXPECT_FALSE(report.converted);
    EXPECT_EQ(report.made, 0);
    EXPECT_EQ(Partitions(*partitioned_, "changes") + " " + Partitions(*partitioned_, "scan_rows"),
              partitions);
    // The next scan's changes are numbered on, into this month's part of the table as it was.
    ASSERT_TRUE(testing::WriteDerivedScan(*store, states["lab"], "lab",
                                          static_cast<Seconds>(std::time(nullptr)),
                                          {Row("10.0.0.9", "0050-5600-0009")})
                    .ok());
    EXPECT_EQ(partitioned_->Sql("SELECT min(id) > " + std::to_string(reads.changes.back().id) +
                                " FROM changes WHERE ip = '10.0.0.9'"),
              "t");
    // This month and the next kPartitionMonthsAhead have their partitions.
    const std::string newest = partitioned_->Sql(
        "SELECT to_char(date_trunc('month', now() AT TIME ZONE 'UTC') + interval '" +
        std::to_string(kPartitionMonthsAhead) + " months', 'YYYY-MM')");
    EXPECT_EQ(report.newestMonth, newest);
}

// A conversion that fails half way (a name it needs is taken) leaves everything as it was.
TEST_F(PostgresPartitionsTest, AConversionThatFailsChangesNothing) {
    auto store = Open(*partitioned_);
    ASSERT_TRUE(store);
    SiteState state;
    ASSERT_TRUE(testing::WriteDerivedScan(*store, state, "lab", 1'700'000'000,
                                          {Row("10.0.0.1", "0050-5600-0001")})
                    .ok());
    ASSERT_TRUE(partitioned_->Run("CREATE TABLE changes_default (taken INTEGER)"));
    PartitionReport report;
    const StoreStatus status = PartitionByMonth(partitioned_->ConnInfo(), report);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message.find("changes_default"), std::string::npos) << status.message;
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM pg_partitioned_table"), "0");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM pg_proc WHERE proname LIKE 'nodulex%'"), "0");
    EXPECT_EQ(partitioned_->Sql("SELECT relname FROM pg_class WHERE relname IN ('changes_old', "
                                "'scan_rows_old')"),
              "");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM scan_rows"), "1");
    ASSERT_TRUE(partitioned_->Run("DROP TABLE changes_default"));
    EXPECT_TRUE(PartitionByMonth(partitioned_->ConnInfo(), report).ok());
}

// Rows whose partition is not made yet (a clock months ahead, scans written with no pruning in
// between) go to the default partitions and move into theirs when those are made.
TEST_F(PostgresPartitionsTest, RowsAheadOfTheirPartitionWaitInTheDefaultOneAndMoveIntoIt) {
    auto store = Open(*partitioned_);
    ASSERT_TRUE(store);
    PartitionReport report;
    ASSERT_TRUE(PartitionByMonth(partitioned_->ConnInfo(), report).ok());
    const Seconds ahead = std::stoll(partitioned_->Sql(
        "SELECT extract(epoch FROM date_trunc('month', now() AT TIME ZONE 'UTC') + interval '" +
        std::to_string(kPartitionMonthsAhead + 4) + " months')::bigint + 3600"));
    SiteState state;
    const int scans = static_cast<int>(kMinScanBlock) + 50;
    for (int scan = 0; scan < scans; ++scan) {
        ASSERT_TRUE(testing::WriteDerivedScan(
                        *store, state, "lab", ahead + scan * 600,
                        {Row("10.0.0.1", scan % 2 == 0 ? "0050-5600-0001" : "0050-5600-0002")})
                        .ok());
    }
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM changes_default"),
              partitioned_->Sql("SELECT count(*) FROM changes"));
    EXPECT_NE(partitioned_->Sql("SELECT count(*) FROM changes"), "0");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM scan_rows_default"), "50");
    std::vector<ChangeRecord> before;
    ASSERT_TRUE(store->ChangesSince(0, std::nullopt, before).ok());

    ASSERT_TRUE(
        partitioned_->Run("SELECT nodulex_partition_upkeep(" + std::to_string(ahead) + ")"));
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM changes_default"), "0");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM scan_rows_default"), "0");
    EXPECT_EQ(partitioned_->Sql("SELECT DISTINCT tableoid::regclass FROM changes"),
              partitioned_->Sql("SELECT 'changes_' || to_char(to_timestamp(" +
                                std::to_string(ahead) + ") AT TIME ZONE 'UTC', 'YYYY_MM')"));
    std::vector<ChangeRecord> after;
    ASSERT_TRUE(store->ChangesSince(0, std::nullopt, after).ok());
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].change, before[i].change) << i;
    }
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM scan_row_details"), std::to_string(scans));
    // The moved partitions are whole ones: the next scans go into them, indexed as the rest.
    ASSERT_TRUE(testing::WriteDerivedScan(*store, state, "lab", ahead + scans * 600,
                                          {Row("10.0.0.1", "0050-5600-0003")})
                    .ok());
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM changes_default"), "0");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM pg_index x JOIN pg_inherits i ON "
                                "i.inhrelid = x.indrelid JOIN pg_class c ON c.oid = i.inhrelid "
                                "WHERE c.relname = 'changes_' || to_char(to_timestamp(" +
                                std::to_string(ahead) + ") AT TIME ZONE 'UTC', 'YYYY_MM')"),
              partitioned_->Sql("SELECT count(*) FROM pg_index WHERE indrelid = "
                                "'changes'::regclass"));
}

// Fourteen months of two sites, kept 30 and 60 days, the second away for four months in the
// middle: written alike into a plain database and a partitioned one, the partitioned one's
// partitions made as the months come. After every pruning, the partitioned database keeps all
// that the retention keeps and nothing that the plain one removed; once the plain one's
// pruning caught up, both hold the same rows. Whole partitions went.
TEST_F(PostgresPartitionsTest, PruningOverManyMonthsRemovesWhatPlainPruningRemoves) {
    auto plain = Open(*plain_);
    auto partitioned = Open(*partitioned_);
    ASSERT_TRUE(plain && partitioned);
    PartitionReport report;
    StoreStatus status = PartitionByMonth(partitioned_->ConnInfo(), report);
    ASSERT_TRUE(status.ok()) << status.message;
    // From the first day of the month after the ones made ahead: every month's partition is
    // made on the way, rows that came before theirs move from the default one.
    const Seconds start =
        std::stoll(partitioned_->Sql("SELECT extract(epoch FROM date_trunc('month', now() AT TIME "
                                     "ZONE 'UTC') + interval '3 months')::bigint"));
    const std::map<std::string, int> keepDays = {{"lab", 30}, {"office", 60}};
    std::map<std::string, std::map<std::string, SiteState>> states;
    std::map<std::string, Seconds> before;
    const auto kept = [&](const std::string& table, const std::string& row) {
        std::stringstream fields(row);
        std::vector<std::string> parts;
        for (std::string part; std::getline(fields, part, '/');) {
            parts.push_back(part);
        }
        if (table == "scans" || table == "changes") {
            return std::stoll(parts[2]) >= before[parts[1]];
        }
        return false;  // kept with their scans, or by their last sighting
    };
    int step = 0;
    for (Seconds at = start; at < start + 420 * kDay; at += 2 * kDay, ++step) {
        for (const auto& [site, days] : keepDays) {
            if (site == "office" && at >= start + 120 * kDay && at < start + 240 * kDay) {
                continue;  // away
            }
            std::vector<ScanRow> rows = {Row("10.0.0.1", "0050-5600-0001"),
                                         Row("10.0.0.2", "0050-5600-0002")};
            if (step % 4 < 2) {
                rows.push_back(Row("10.0.0.3", step % 8 < 4 ? "0050-5600-0003" : "0050-5600-0004"));
            }
            for (auto* backend : {plain_.get(), partitioned_.get()}) {
                InventoryStore& store = backend == plain_.get() ? *plain : *partitioned;
                ASSERT_TRUE(testing::WriteDerivedScan(store, states[site][backend->Database()],
                                                      site, at, rows)
                                .ok());
                if (backend == partitioned_.get()) {
                    ASSERT_TRUE(backend->Run("SELECT nodulex_partition_upkeep(" +
                                             std::to_string(at) + ")"));
                }
                before[site] = at - days * kDay;
                status = store.Prune(site, before[site], kMostScansPrunedAtOnce);
                ASSERT_TRUE(status.ok()) << status.message;
            }
            for (const auto& [table, columns] : kPrunedTables) {
                const std::set<std::string> left = Rows(*plain_, table, columns);
                for (const std::string& row : Rows(*partitioned_, table, columns)) {
                    ASSERT_TRUE(left.count(row) != 0) << table << " " << row << " at step " << step;
                }
            }
        }
    }
    // What the retention keeps is there.
    for (const auto& [table, columns] : kPrunedTables) {
        const std::set<std::string> left = Rows(*partitioned_, table, columns);
        for (const std::string& row : Rows(*plain_, table, columns)) {
            if (kept(table, row)) {
                EXPECT_TRUE(left.count(row) != 0) << table << " " << row;
            }
        }
    }
    // Once the plain pruning has caught up, both hold the same.
    for (int round = 0; round < 40; ++round) {
        for (const auto& [site, days] : keepDays) {
            ASSERT_TRUE(plain->Prune(site, before[site], kMostScansPrunedAtOnce).ok());
            ASSERT_TRUE(partitioned->Prune(site, before[site], kMostScansPrunedAtOnce).ok());
        }
    }
    for (const auto& [table, columns] : kPrunedTables) {
        EXPECT_EQ(Rows(*partitioned_, table, columns), Rows(*plain_, table, columns)) << table;
    }
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM changes_default"), "0");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM scan_rows_default"), "0");
    // The old months went as whole partitions: the oldest one left is within the retention.
    const std::string oldest = partitioned_->Sql(
        "SELECT min(low) FROM nodulex_partitions('changes') WHERE NOT is_default");
    EXPECT_GE(std::stoll(oldest) + 31 * kDay, before["office"])
        << Partitions(*partitioned_, "changes");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM nodulex_partitions('changes') WHERE "
                                "name = 'changes_old'"),
              "0");
    EXPECT_NE(partitioned_->Sql("SELECT count(*) FROM nodulex_partitions('scan_rows')"), "0");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM nodulex_partitions('scan_rows') WHERE "
                                "high <= (SELECT min(id) FROM scans)"),
              "0")
        << Partitions(*partitioned_, "scan_rows");
}

// Four sites write and prune at once on a partitioned database while blocks of scan rows are
// made ahead and dropped behind them: every write and pruning succeeds, and each site keeps
// exactly its scans that the retention keeps.
TEST_F(PostgresPartitionsTest, SitesWritingAndPruningAtOnceMakeAndDropPartitionsWithoutFailing) {
    ASSERT_TRUE(Open(*partitioned_));
    PartitionReport report;
    ASSERT_TRUE(PartitionByMonth(partitioned_->ConnInfo(), report).ok());
    constexpr int kSites = 4;
    constexpr int kScans = 120;
    constexpr Seconds kKept = 20 * 600;
    const Seconds start = 1'700'000'000;
    std::vector<std::string> failures(kSites);
    std::vector<std::thread> sites;
    for (int site = 0; site < kSites; ++site) {
        sites.emplace_back([&, site] {
            StoreStatus status;
            auto store = partitioned_->Open(false, status);
            SiteState state;
            const std::string name = "site" + std::to_string(site);
            for (int scan = 0; scan < kScans && status.ok(); ++scan) {
                const Seconds at = start + scan * 600;
                status = testing::WriteDerivedScan(
                    *store, state, name, at,
                    {Row("10.0.0.1", "0050-5600-0001"),
                     Row("10.0.0.2", scan % 2 == 0 ? "0050-5600-0002" : "0050-5600-0003")});
                if (status.ok()) {
                    status = store->Prune(name, at - kKept, kMostScansPrunedAtOnce);
                }
            }
            failures[site] = status.message;
        });
    }
    for (std::thread& thread : sites) {
        thread.join();
    }
    for (int site = 0; site < kSites; ++site) {
        EXPECT_EQ(failures[site], "") << site;
        const std::string name = "'site" + std::to_string(site) + "'";
        EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM scans WHERE site = " + name),
                  std::to_string(kKept / 600 + 1));
        EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM scan_row_details WHERE site = " + name),
                  std::to_string(2 * (kKept / 600 + 1)));
    }
    // Blocks went: the oldest left holds a scan kept.
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM nodulex_partitions('scan_rows') WHERE "
                                "high <= (SELECT min(id) FROM scans)"),
              "0")
        << Partitions(*partitioned_, "scan_rows");
    EXPECT_EQ(partitioned_->Sql("SELECT count(*) FROM scan_rows_default"), "0");
}

}  // namespace
}  // namespace nodulex::history
