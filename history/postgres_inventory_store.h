// The inventory store in a PostgreSQL database (Debian's libpq): many daemons, one per
// segment, write into it at once, each under its site's name; queries and the inventory page
// read every site. One scan's write is one transaction.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_store.h"

namespace nodulex::history {

struct SqlValue;
class PageRow;

// How long the client waits for one exchange with the server (the connection, one statement's
// answer); std::nullopt: as long as the server and the network let it.
using ExchangeLimit = std::optional<std::chrono::milliseconds>;

// The channel a scan's transaction notifies (the payload: its site) when it wrote changes.
inline constexpr char kChangesChannel[] = "nodulex_changes";

class PostgresInventoryStore : public InventoryStore {
  public:
    enum class Access {
        kWrite,     // brings the schema up to date as needed (given the rights to)
        kReadOnly,  // queries only, in read-only transactions
    };

    // The store that the libpq connection string or URL `conninfo` names, or nullptr with
    // `status` saying why. No exchange with the server waits longer than `limit`: the
    // statement is then cancelled, the operation fails as kUnreachable, and the connection is
    // made anew at the next transaction.
    static std::unique_ptr<PostgresInventoryStore> Open(const std::string& conninfo, Access access,
                                                        StoreStatus& status,
                                                        ExchangeLimit limit = std::nullopt);
    ~PostgresInventoryStore() override;
    PostgresInventoryStore(const PostgresInventoryStore&) = delete;
    PostgresInventoryStore& operator=(const PostgresInventoryStore&) = delete;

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

    // Whether the connection to the server is up as far as the last statement showed. A
    // broken one is made again at the next transaction.
    bool Connected() const;
    std::string ConnectedServer() const override;

    struct Connection;

  private:
    explicit PostgresInventoryStore(std::unique_ptr<Connection> connection);
    // The schema's version in the database (0: none), kForeign when its names are taken.
    StoreStatus ReadSchema(int& version);
    StoreStatus Prepare();
    StoreStatus Migrate();
    // Starts a transaction, connecting again first when the connection broke.
    StoreStatus Begin(const char* begin);
    // Commits after `status` is ok; rolls back otherwise and gives `status`.
    StoreStatus Finish(StoreStatus status);
    // Whether `scan` is stored already (delivered twice).
    StoreStatus IsStored(const ScanRecord& scan, bool& stored);
    StoreStatus WriteInTransaction(const ScanWrite& write);
    // The sightings of the scan's rows, and the rows of scan `scanId` (0: a quiet watch record,
    // whose rows are not kept).
    StoreStatus WriteSightings(const ScanRecord& scan, std::int64_t scanId);
    StoreStatus WriteHostsAndAddresses(const ScanWrite& write);
    StoreStatus PruneInTransaction(const std::string& site, Seconds before, int mostScans);
    StoreStatus QueryHistory(std::string_view hostsSql, std::string_view sightingsSql,
                             std::string_view changesSql, const std::string& key,
                             const SiteScope& site, HostHistory& history,
                             const std::optional<HistoryBounds>& bounds = std::nullopt);

    // Runs one of the inventory page's statements (history/page_queries.h) through a cursor,
    // inside the transaction begun, each row to `each` as the batches come.
    StoreStatus RunPageStatement(const std::string& sql, const std::vector<SqlValue>& values,
                                 const std::function<void(const PageRow&)>& each);
    // Runs `select` in one transaction that sees one snapshot.
    template <typename Select>
    StoreStatus InSnapshot(Select select);

    std::unique_ptr<Connection> connection_;
};

// The daemon's way to its PostgreSQL store. A server cannot be damaged the way a file can: it
// is never set aside.
class PostgresStoreOpener : public StoreOpener {
  public:
    explicit PostgresStoreOpener(std::string conninfo);
    std::unique_ptr<InventoryStore> Open(StoreStatus& status) override;
    std::optional<std::string> SetAsideDamaged(std::string& error) override;
    Check CheckStore(const InventoryStore& store) const override;
    // The database for the operator, never with a password.
    std::string Name() const override;

  private:
    std::string conninfo_;
};

}  // namespace nodulex::history
