#include "history/sqlite_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "history/history_fixture.h"
#include "history/sqlite_inventory_store.h"

namespace nodulex::history {
namespace {

using SqliteFilesTest = testing::HistoryFolder;

// Something else than a regular file of one name at the database's name or at one of the names
// SQLite gives its journals: the writer's store is refused with the name and what is there, and
// nothing at the name is touched (a FIFO is not opened to wait on).
TEST_F(SqliteFilesTest, TheWriterRefusesWhatIsAtTheDatabasesOrAJournalsName) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(suffix) + (fifo ? " FIFO" : " link"));
            const std::string planted = File(std::string(kDefaultDatabase) + suffix);
            Write("victim", "precious\n");
            ASSERT_EQ(fifo ? mkfifo(planted.c_str(), 0600)
                           : symlink(File("victim").c_str(), planted.c_str()),
                      0);
            StoreStatus status;
            EXPECT_EQ(SqliteInventoryStore::Open(File(kDefaultDatabase),
                                                 SqliteInventoryStore::Access::kWrite, status),
                      nullptr);
            EXPECT_EQ(status.fault, StoreFault::kCannotOpen);
            EXPECT_EQ(status.message,
                      planted + (fifo ? " is a FIFO" : " is a symbolic link") + ": refused");
            EXPECT_EQ(Read("victim"), "precious\n");
            ASSERT_EQ(unlink(planted.c_str()), 0);
        }
    }
    EXPECT_NE(OpenStore(), nullptr) << "once they are gone";
}

// Past the writer's check, SQLite itself opens only regular files, never waiting: a FIFO planted
// at the write-ahead log's name of a database that a query reads fails the query (SQLite would
// take the FIFO for an empty log, and read or write through it).
TEST_F(SqliteFilesTest, AQueryOfADatabaseWithAFifoAtItsWriteAheadLogIsRefused) {
    ASSERT_NE(OpenStore(), nullptr);  // made, and closed again: no journal is left
    ASSERT_EQ(mkfifo(File(std::string(kDefaultDatabase) + "-wal").c_str(), 0600), 0);
    StoreStatus status;
    auto store = SqliteInventoryStore::Open(File(kDefaultDatabase),
                                            SqliteInventoryStore::Access::kReadOnly, status);
    std::vector<HostRecord> hosts;
    if (store) {
        status = store->Hosts(std::nullopt, hosts);
    }
    EXPECT_FALSE(status.ok());
}

// A database in a folder reached through a link is the writer's still: only a link at the
// file's own name is refused.
TEST_F(SqliteFilesTest, ADatabaseInALinkedFolderIsOpened) {
    ASSERT_EQ(mkdir(File("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink(File("real").c_str(), File("linked").c_str()), 0);
    StoreStatus status;
    EXPECT_NE(SqliteInventoryStore::Open(File("linked/Nodulex.db"),
                                         SqliteInventoryStore::Access::kWrite, status),
              nullptr)
        << status.message;
    struct stat info {};
    EXPECT_EQ(stat(File("real/Nodulex.db").c_str(), &info), 0);
    EXPECT_EQ(ResolvedFolderPath(File("linked/Nodulex.db")), File("real/Nodulex.db"));
}

}  // namespace
}  // namespace nodulex::history
