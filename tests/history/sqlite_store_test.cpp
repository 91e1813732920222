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

// Checks how the SQLite store treats the file it is given: a new one gets the schema, a foreign,
// newer or damaged one is refused with a fault that says why, and an absent one is not created by
// a reader. The tests open stores through OpenStore or SqliteInventoryStore::Open and look past
// them at the file itself with Sql and Read. Scans go in through WriteScan with a SiteState that
// carries over what the site's earlier scans left.
constexpr char kA[] = "0050-5600-000a";
constexpr char kB[] = "0050-5600-000b";
constexpr Seconds kStart = 1'700'000'000;

class SqliteStoreTest : public testing::HistoryFolder {};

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
    // 99 has to stay above kSchemaVersion for the first case to count as newer. The second file
    // has a table but no nodulex_schema, so it must be taken for another program's.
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
        // Closed before the file is read, so that `before` holds what SQLite wrote for the setup.
        sqlite3_close(db);
        const std::string before = Read(c.name);
        StoreStatus status;
        EXPECT_FALSE(SqliteInventoryStore::Open(File(c.name), Access::kWrite, status)) << c.name;
        EXPECT_EQ(status.fault, c.fault) << c.name << ": " << status.message;
        // Compared inside EXPECT_TRUE so that a failure prints the file's name and not its binary
        // content.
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
    // A state of its own, so that the refused write cannot disturb the one the writer goes on
    // with.
    EXPECT_EQ(WriteScan(*reader, never, "lab", kStart + 1, {Row("10.0.0.1", kA)}).fault,
              StoreFault::kReadOnly);

    // A write that holds its transaction open: the reader sees the database as it was.
    writer->SetPauseBeforeCommit(3s);
    auto write = std::async(std::launch::async, [&] {
        return WriteScan(*writer, state, "lab", kStart + 300,
                         {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    });
    // Half a second gives the other thread time to reach its 3 s pause, with the second scan
    // written but not committed. The read below has to find the one host of the first scan.
    std::this_thread::sleep_for(500ms);
    std::vector<HostRecord> hosts;
    const StoreStatus read = reader->Hosts(std::nullopt, hosts);
    EXPECT_TRUE(read.ok()) << read.message;
    EXPECT_EQ(hosts.size(), 1u);
    // A write still pending here proves that the reader was answered before the commit; had the
    // read waited for the writer, the future would be ready.
    EXPECT_EQ(write.wait_for(0s), std::future_status::timeout) << "the write did not wait";
    // get() returns once the write is over; until then `state` and `writer` are in use by the
    // other thread.
    EXPECT_TRUE(write.get().ok());
    ASSERT_TRUE(reader->Hosts(std::nullopt, hosts).ok());
    EXPECT_EQ(hosts.size(), 2u);
}

TEST_F(SqliteStoreTest, ADamagedFileIsToldAsSuchAndSetAsideWithItsLog) {
    // Two 4096-byte blocks without SQLite's header at the start, so the file cannot pass for a
    // database.
    Write(kDefaultDatabase, std::string(8192, 'x'));
    Write(std::string(kDefaultDatabase) + "-wal", "what was being written");
    StoreStatus status;
    EXPECT_FALSE(SqliteInventoryStore::Open(File(kDefaultDatabase), Access::kWrite, status));
    EXPECT_EQ(status.fault, StoreFault::kDamaged) << status.message;

    std::string error;
    const auto aside = SetAsideDatabase(File(kDefaultDatabase), kStart, error);
    ASSERT_TRUE(aside.has_value()) << error;
    // kStart is 2023-11-14 22:13:20 UTC, which is already the 15th in zones further east, so the
    // prefix stops after the first digit of the day.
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
