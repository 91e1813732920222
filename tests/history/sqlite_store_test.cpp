// The SQLite inventory store on real database files.
#include "history/sqlite_inventory_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "history/history_fixture.h"
#include "history/inventory_recorder.h"
#include "history/schema.h"

namespace nodulex::history {
namespace {

using namespace std::chrono_literals;
using testing::Row;
using Access = SqliteInventoryStore::Access;

constexpr char kA[] = "0050-5600-000a";
constexpr char kB[] = "0050-5600-000b";
constexpr char kC[] = "0050-5600-000c";
constexpr Seconds kDay = 24 * 60 * 60;
constexpr Seconds kStart = 1'700'000'000;

class SqliteStoreTest : public testing::HistoryFolder {};

TEST_F(SqliteStoreTest, ScansComeBackAsTheirRowsTheHostsAndTheStateToDeriveFrom) {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    SiteState state;
    ScanRow own = Row("10.0.0.2", kC, "scanner.lan", "", 0);
    own.vendor = "VMware, Inc.";
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart,
                          {own, Row("10.0.0.10", kA, "pc10.lan", "PC10"), Row("10.0.0.9", kB)})
                    .ok());
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart + 300,
                          {own, Row("10.0.0.11", kA, "pc10.lan", "PC10"), Row("10.1.0.5", "")})
                    .ok());

    SiteState loaded;
    ASSERT_TRUE(store->LoadSite("lab", loaded).ok());
    EXPECT_EQ(loaded, state);
    SiteState other;
    ASSERT_TRUE(store->LoadSite("elsewhere", other).ok());
    EXPECT_TRUE(other.hosts.empty());

    // Rows as the reports had them, each scan's own, with its section.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "2");
    EXPECT_EQ(Sql("SELECT group_concat(ip || ' ' || mac || ' ' || section || ' ' || host_name, "
                  "', ') FROM (SELECT * FROM scan_row_details WHERE started = " +
                  std::to_string(kStart) + " ORDER BY row_index)"),
              "10.0.0.2 0050-5600-000c 0 scanner.lan, 10.0.0.10 0050-5600-000a 1 pc10.lan, "
              "10.0.0.9 0050-5600-000b 1 ");
    EXPECT_EQ(Sql("SELECT vendor FROM scan_row_details WHERE ip = '10.0.0.2' LIMIT 1"),
              "VMware, Inc.");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scan_rows"), "6");
    // The scanner's row is the same sighting in both scans: stored once, seen twice.
    EXPECT_EQ(Sql("SELECT times_seen FROM sightings WHERE ip = '10.0.0.2'"), "2");

    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::nullopt, hosts).ok());
    std::vector<std::string> order;
    for (const HostRecord& h : hosts) {
        order.push_back(h.host.ip);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.2", "10.0.0.9", "10.0.0.11", "10.1.0.5"}));
    EXPECT_EQ(hosts[2].host.firstSeen, kStart);
    EXPECT_EQ(hosts[2].host.lastSeen, kStart + 300);
    EXPECT_EQ(hosts[1].host.missedScans, 1);
}

TEST_F(SqliteStoreTest, NamesFromTheNetworkAreStoredAsTheyCame) {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    SiteState state;
    const std::string hostile = "x'); DROP TABLE hosts; --";
    const std::string quoted = "O'Brien \"$1\" ?1 :a @b";
    ASSERT_TRUE(WriteScan(*store, state, "l'ab", kStart,
                          {Row("10.0.0.10", kA, hostile.c_str(), quoted.c_str())})
                    .ok());
    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::string("l'ab"), hosts).ok());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].site, "l'ab");
    EXPECT_EQ(hosts[0].host.hostName, hostile);
    EXPECT_EQ(hosts[0].host.netbiosName, quoted);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM sqlite_master WHERE name = 'hosts'"), "1");
}

TEST_F(SqliteStoreTest, QueriesGiveChangesSinceATimeAndTheHistoryOfAMacOrAnAddress) {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    SiteState lab;
    SiteState office;
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, office, "office", kStart + 10, {Row("10.9.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart + 300, {Row("10.0.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart + 600, {Row("10.0.0.2", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart + 900, {Row("10.0.0.1", kB)}).ok());

    std::vector<ChangeRecord> changes;
    ASSERT_TRUE(store->ChangesSince(kStart + 600, std::string("lab"), changes).ok());
    std::vector<std::string> got;
    for (const ChangeRecord& c : changes) {
        got.push_back(std::string(ChangeKindName(c.change.kind)) + " " + c.change.identity + " " +
                      std::to_string(c.at - kStart));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"moved 0050-5600-000a 600", "new 0050-5600-000b 900",
                                             "mac-changed 0050-5600-000b 900"}));
    ASSERT_TRUE(store->ChangesSince(kStart, std::nullopt, changes).ok());
    EXPECT_EQ(changes.size(), 5u) << "both sites";

    HostHistory history;
    ASSERT_TRUE(store->HistoryOfMac(kA, std::string("lab"), history).ok());
    ASSERT_EQ(history.hosts.size(), 1u);
    EXPECT_EQ(history.hosts[0].host.ip, "10.0.0.2");
    ASSERT_EQ(history.sightings.size(), 2u);
    EXPECT_EQ(history.sightings[0].ip, "10.0.0.1");
    EXPECT_EQ(history.sightings[0].first, kStart);
    EXPECT_EQ(history.sightings[0].last, kStart + 300);
    EXPECT_EQ(history.sightings[0].scans, 2);
    EXPECT_EQ(history.sightings[1].ip, "10.0.0.2");
    // new, moved, and the address it had answering with another MAC.
    ASSERT_EQ(history.changes.size(), 3u);
    EXPECT_EQ(history.changes[2].change.kind, ChangeKind::kMacChanged);
    EXPECT_EQ(history.changes[2].change.oldMac, kA);
    ASSERT_TRUE(store->HistoryOfMac(kA, std::nullopt, history).ok());
    EXPECT_EQ(history.hosts.size(), 2u) << "one host per site";

    ASSERT_TRUE(store->HistoryOfAddress("10.0.0.1", std::nullopt, history).ok());
    ASSERT_EQ(history.hosts.size(), 1u) << "the host last seen there";
    EXPECT_EQ(history.hosts[0].host.identity, kB);
    EXPECT_EQ(history.sightings.size(), 2u) << "A, then B";
    std::vector<std::string> kinds;
    for (const ChangeRecord& c : history.changes) {
        kinds.emplace_back(ChangeKindName(c.change.kind));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"new", "moved", "new", "mac-changed"}));
}

TEST_F(SqliteStoreTest, PruningDropsOldScansRowsAndChangesButKeepsTheHostsFirstSeen) {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    SiteState lab;
    SiteState office;
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, office, "office", kStart, {Row("10.9.0.1", kC)}).ok());
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart + kDay, {Row("10.0.0.2", kA)}).ok());
    ASSERT_TRUE(
        WriteScan(*store, lab, "lab", kStart + 2 * kDay, {Row("10.0.0.2", kA), Row("10.0.0.3", kB)})
            .ok());

    ASSERT_TRUE(store->Prune("lab", kStart + kDay, kMostScansPrunedAtOnce).ok());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = 'lab'"), "2");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = 'office'"), "1") << "another site's";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scan_rows"), "4");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM sightings WHERE ip = '10.0.0.1'"), "0");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM sightings"), "3");
    EXPECT_EQ(Sql("SELECT group_concat(kind) FROM changes WHERE site = 'lab'"), "moved,new");
    EXPECT_EQ(Sql("SELECT first_seen FROM hosts WHERE host_key = '" + std::string(kA) + "'"),
              std::to_string(kStart));
    // Each pass removes at most so many scans; the next ones take the rest.
    ASSERT_TRUE(store->Prune("lab", kStart + 3 * kDay, 1).ok());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = 'lab'"), "1");
    ASSERT_TRUE(store->Prune("lab", kStart + 3 * kDay, 1).ok());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = 'lab'"), "0");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM hosts WHERE site = 'lab'"), "2");
}

TEST_F(SqliteStoreTest, ANewFileGetsTheSchemaAndOthersAreLeftAlone) {
    ASSERT_TRUE(OpenStore());
    EXPECT_EQ(Sql("SELECT version FROM nodulex_schema"), std::to_string(kSchemaVersion));
    EXPECT_EQ(Sql("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM nodulex_schema"), "1");
    // Opened again, nothing is migrated twice.
    ASSERT_TRUE(OpenStore());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM nodulex_schema"), "1");

    struct Case {
        const char* name;
        const char* setup;
        StoreFault fault;
    };
    const Case cases[] = {
        {"newer.db",
         "CREATE TABLE nodulex_schema (version INTEGER); INSERT INTO nodulex_schema "
         "VALUES (99); CREATE TABLE hosts (x)",
         StoreFault::kNewerSchema},
        {"foreign.db", "CREATE TABLE invoices (id INTEGER, amount REAL)", StoreFault::kForeign},
    };
    for (const Case& c : cases) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(File(c.name).c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.setup, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const std::string before = Read(c.name);
        StoreStatus status;
        EXPECT_FALSE(SqliteInventoryStore::Open(File(c.name), Access::kWrite, status)) << c.name;
        EXPECT_EQ(status.fault, c.fault) << c.name << ": " << status.message;
        EXPECT_TRUE(Read(c.name) == before) << c.name << " was changed";
        EXPECT_FALSE(SqliteInventoryStore::Open(File(c.name), Access::kReadOnly, status));
        EXPECT_EQ(status.fault, c.fault) << c.name;
    }
}

TEST_F(SqliteStoreTest, AReadOnlyOpenCreatesNothingAndNeverWaitsForTheWriter) {
    StoreStatus status;
    EXPECT_FALSE(SqliteInventoryStore::Open(File("absent.db"), Access::kReadOnly, status));
    EXPECT_EQ(status.fault, StoreFault::kCannotOpen) << status.message;
    struct stat info {};
    EXPECT_NE(stat(File("absent.db").c_str(), &info), 0);

    auto writer = OpenStore();
    ASSERT_TRUE(writer);
    SiteState state;
    ASSERT_TRUE(WriteScan(*writer, state, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
    auto reader = OpenStore(Access::kReadOnly);
    ASSERT_TRUE(reader);
    SiteState never;
    EXPECT_EQ(WriteScan(*reader, never, "lab", kStart + 1, {Row("10.0.0.1", kA)}).fault,
              StoreFault::kReadOnly);

    // A write that holds its transaction open: the reader sees the database as it was.
    writer->SetPauseBeforeCommit(3s);
    auto write = std::async(std::launch::async, [&] {
        return WriteScan(*writer, state, "lab", kStart + 300,
                         {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    });
    std::this_thread::sleep_for(500ms);
    std::vector<HostRecord> hosts;
    const StoreStatus read = reader->Hosts(std::nullopt, hosts);
    EXPECT_TRUE(read.ok()) << read.message;
    EXPECT_EQ(hosts.size(), 1u);
    EXPECT_EQ(write.wait_for(0s), std::future_status::timeout) << "the write did not wait";
    EXPECT_TRUE(write.get().ok());
    ASSERT_TRUE(reader->Hosts(std::nullopt, hosts).ok());
    EXPECT_EQ(hosts.size(), 2u);
}

TEST_F(SqliteStoreTest, ADamagedFileIsToldAsSuchAndSetAsideWithItsLog) {
    Write(kDefaultDatabase, std::string(8192, 'x'));
    Write(std::string(kDefaultDatabase) + "-wal", "what was being written");
    StoreStatus status;
    EXPECT_FALSE(SqliteInventoryStore::Open(File(kDefaultDatabase), Access::kWrite, status));
    EXPECT_EQ(status.fault, StoreFault::kDamaged) << status.message;

    std::string error;
    const auto aside = SetAsideDatabase(File(kDefaultDatabase), kStart, error);
    ASSERT_TRUE(aside.has_value()) << error;
    EXPECT_TRUE(aside->starts_with(File(kDefaultDatabase) + ".corrupt-2023111"));
    std::ifstream moved(*aside, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(moved), {}) == std::string(8192, 'x'));
    std::ifstream log(*aside + "-wal", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "what was being written");

    // A second one in the same second gets a name of its own.
    Write(kDefaultDatabase, "garbage");
    const auto second = SetAsideDatabase(File(kDefaultDatabase), kStart, error);
    ASSERT_TRUE(second.has_value()) << error;
    EXPECT_NE(*second, *aside);

    auto store = OpenStore();
    ASSERT_TRUE(store);
    SiteState state;
    EXPECT_TRUE(WriteScan(*store, state, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
}

}  // namespace
}  // namespace nodulex::history
