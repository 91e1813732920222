// A folder of its own for each history test, and scans written the way the daemon writes them.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "history/change_derivation.h"
#include "history/sqlite_inventory_store.h"

namespace nodulex::history::testing {

// One value of a query on the database file at `path` straight through SQLite, read-only, as
// text; "" when there is none. It waits for a writer as the stores do.
inline std::string SqliteValue(const std::string& path, const std::string& query) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyWaitMs);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

inline ScanRow Row(const char* ip, const char* mac, const char* hostName = "",
                   const char* netbios = "", int section = 1) {
    ScanRow row;
    row.ip = ip;
    row.mac = mac;
    row.hostName = hostName;
    row.netbiosName = netbios;
    row.section = section;
    return row;
}

// Derives a scan of `rows` at `started` from `state`, writes it, and moves `state` on.
inline StoreStatus WriteDerivedScan(InventoryStore& store, SiteState& state,
                                    const std::string& site, Seconds started,
                                    std::vector<ScanRow> rows, int goneAfter = kDefaultGoneAfter) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].rowNumber == 0) {
            rows[i].rowNumber = static_cast<int>(i) + 1;
        }
    }
    ScanRecord scan{site, started, started + 5, "Network(s) - 10.0.0.0", rows, {}, false};
    const Derivation d = DeriveChanges(state, scan.rows, started, goneAfter);
    const StoreStatus status =
        store.WriteScan({scan, d.changes, d.hosts, d.addresses, false, d.historyTime});
    if (status.ok()) {
        ApplyDerivation(state, d);
    }
    return status;
}

// A station the watch heard, with what its DHCP request said of it.
inline ScanRow Said(const char* ip, const char* mac, const char* dhcpName = "",
                    const char* vendorClass = "") {
    ScanRow row = Row(ip, mac, "", "", 0);
    row.dhcpName = dhcpName;
    row.vendorClass = vendorClass;
    return row;
}

// A record the watch heard at `at`, derived from `state` and written as the daemon's recorder
// writes it; `state` moves on. `redelivery`: sent again after a lost answer.
inline StoreStatus WriteDerivedWatch(InventoryStore& store, SiteState& state,
                                     const std::string& site, Seconds at, std::vector<ScanRow> rows,
                                     bool redelivery = false) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].rowNumber = static_cast<int>(i) + 1;
    }
    ScanRecord record = WatchRecord(at, std::move(rows));
    record.site = site;
    JudgeScan(state, record);
    const Derivation d =
        DeriveChanges(state, record.rows, at, kDefaultGoneAfter, record.areas, true);
    const StoreStatus status = store.WriteScan(
        {record, d.changes, d.hosts, d.addresses, redelivery, d.historyTime, d.quiet});
    if (status.ok()) {
        ApplyDerivation(state, d);
    }
    return status;
}

class HistoryFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nodulex-history-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
    }

    std::unique_ptr<SqliteInventoryStore> OpenStore(
        SqliteInventoryStore::Access access = SqliteInventoryStore::Access::kWrite,
        const std::string& name = kDefaultDatabase) {
        StoreStatus status;
        auto store = SqliteInventoryStore::Open(File(name), access, status);
        EXPECT_TRUE(status.ok()) << status.message;
        return store;
    }

    static StoreStatus WriteScan(InventoryStore& store, SiteState& state, const std::string& site,
                                 Seconds started, std::vector<ScanRow> rows,
                                 int goneAfter = kDefaultGoneAfter) {
        return WriteDerivedScan(store, state, site, started, std::move(rows), goneAfter);
    }

    // One value of a query straight through SQLite, as text ("" for none).
    std::string Sql(const std::string& query, const std::string& name = kDefaultDatabase) const {
        return SqliteValue(File(name), query);
    }

    std::string dir_;
};

}  // namespace nodulex::history::testing
