// The inventory store in an SQLite database file (Debian's libsqlite3): write-ahead logging, so
// that readers never wait for the writer nor the writer for them, and a kill during a write
// leaves the database as it was before that write.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nodulex::history {

struct SqlValue;
class PageRow;

inline constexpr char kDefaultDatabase[] = "Nodulex.db";
// How long a connection waits for another one that holds the database.
inline constexpr int kBusyWaitMs = 2000;

class SqliteInventoryStore : public InventoryStore {
  public:
    enum class Access {
        kWrite,     // creates the file and brings its schema up to date as needed
        kReadOnly,  // queries only; never creates, migrates or writes anything
    };

    // The store in `path`, or nullptr with `status` saying why.
    static std::unique_ptr<SqliteInventoryStore> Open(const std::string& path, Access access,
                                                      StoreStatus& status);
    ~SqliteInventoryStore() override;
    SqliteInventoryStore(const SqliteInventoryStore&) = delete;
    SqliteInventoryStore& operator=(const SqliteInventoryStore&) = delete;

    // For tests of a kill during a write: WriteScan waits this long before its commit.
    void SetPauseBeforeCommit(std::chrono::milliseconds pause) { pauseBeforeCommit_ = pause; }
    // Whether the file at the store's path is still the one it opened.
    bool StillAtPath() const;
    // Whether that file now starts as no SQLite database does: something wrote over it.
    bool OverwrittenWithForeignData() const;
    const std::string& path() const { return path_; }

    StoreStatus LoadSite(const std::string& site, SiteState& state) override;
    StoreStatus WriteScan(const ScanWrite& write) override;
    StoreStatus Prune(const std::string& site, Seconds before, int mostScans) override;
    StoreStatus Hosts(const SiteScope& site, std::vector<HostRecord>& hosts) override;
    StoreStatus ChangesSince(Seconds since, const SiteScope& site,
                             std::vector<ChangeRecord>& changes) override;
    StoreStatus EachChangeSince(Seconds since, const SiteScope& site,
                                const std::function<void(ChangeRecord&&)>& each) override;
    StoreStatus ChangesAfter(std::int64_t after, const SiteScope& site,
                             std::vector<ChangeRecord>& changes, std::int64_t& lastId) override;
    StoreStatus LastChangeId(std::int64_t& id) override;
    StoreStatus AwaitChanges(std::chrono::milliseconds most, bool& told) override;
    StoreStatus Scans(Seconds since, const SiteScope& site,
                      std::vector<ScanSummary>& scans) override;
    StoreStatus HistoryOfMac(const std::string& mac, const SiteScope& site,
                             HostHistory& history) override;
    StoreStatus HistoryOfAddress(const std::string& ip, const SiteScope& site,
                                 HostHistory& history) override;
    StoreStatus BoundedHistoryOfMac(const std::string& mac, const SiteScope& site,
                                    const HistoryBounds& bounds, HostHistory& history) override;
    StoreStatus BoundedHistoryOfAddress(const std::string& ip, const SiteScope& site,
                                        const HistoryBounds& bounds, HostHistory& history) override;
    StoreStatus SummaryOfSite(const std::string& site, Seconds since, Seconds until,
                              Seconds freshSince, SiteSummary& summary) override;
    StoreStatus SelectHosts(const HostSelection& selection, SelectedHosts& selected) override;
    StoreStatus SelectChanges(const ChangeSelection& selection, SelectedChanges& selected) override;

  private:
    SqliteInventoryStore(sqlite3* db, std::string path);
    class Statement;

    // Runs one of the inventory page's statements (history/page_queries.h), each row to `each`.
    StoreStatus RunPageStatement(const std::string& sql, const std::vector<SqlValue>& values,
                                 const std::function<void(const PageRow&)>& each);
    // Runs `select` in one read transaction, so that its statements see one moment.
    template <typename Select>
    StoreStatus InReadTransaction(Select select);

    StoreStatus Prepare(Access access);
    StoreStatus Migrate(int from);
    StoreStatus Execute(std::string_view sql);
    // The prepared statement of a statement text of history/schema.h, prepared once.
    sqlite3_stmt* Cached(std::string_view sql, StoreStatus& status);
    StoreStatus Failure(std::string_view doing) const;
    // Whether `scan` is stored already (delivered twice).
    StoreStatus IsStored(const ScanRecord& scan, bool& stored);
    StoreStatus WriteInTransaction(const ScanWrite& write);
    StoreStatus WriteSightings(const ScanRecord& scan, std::int64_t scanId);
    StoreStatus WriteHostsAndAddresses(const ScanWrite& write);
    StoreStatus PruneInTransaction(const std::string& site, Seconds before, int mostScans);
    StoreStatus QueryHistory(std::string_view hostsSql, std::string_view sightingsSql,
                             std::string_view changesSql, const std::string& key,
                             const SiteScope& site, HostHistory& history,
                             const std::optional<HistoryBounds>& bounds = std::nullopt);
    StoreStatus Rollback(StoreStatus failure);

    sqlite3* db_ = nullptr;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::map<const char*, sqlite3_stmt*> statements_;  // by the text's address
    std::chrono::milliseconds pauseBeforeCommit_{0};
};

// Moves a damaged database file aside to "FILE.corrupt-YYYYMMDD-HHMMSS" (local time of `now`),
// with its write-ahead log beside it under the name SQLite looks for ("...-wal"), so that the
// copy can still be looked at; the shared-memory index is removed (SQLite rebuilds it). Returns
// the new name, or std::nullopt with `error` set.
std::optional<std::string> SetAsideDatabase(const std::string& path, Seconds now,
                                            std::string& error);

// The daemon's way to its SQLite store.
class SqliteStoreOpener : public StoreOpener {
  public:
    explicit SqliteStoreOpener(std::string path, std::chrono::milliseconds pauseBeforeCommit = {});
    std::unique_ptr<InventoryStore> Open(StoreStatus& status) override;
    std::optional<std::string> SetAsideDamaged(std::string& error) override;
    Check CheckStore(const InventoryStore& store) const override;
    std::string Name() const override { return path_; }

  private:
    std::string path_;
    std::chrono::milliseconds pauseBeforeCommit_;
};

}  // namespace nodulex::history
