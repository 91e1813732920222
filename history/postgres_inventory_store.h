// The inventory store in a PostgreSQL database (Debian's libpq): many daemons, one per
// segment, write into it at once, each under its site's name; queries and the inventory page
// read every site. One scan's write is one transaction.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "history/inventory_store.h"

namespace nodulex::history {

class PostgresInventoryStore : public InventoryStore {
  public:
    enum class Access {
        kWrite,     // brings the schema up to date as needed (given the rights to)
        kReadOnly,  // queries only, in read-only transactions
    };

    // The store that the libpq connection string or URL `conninfo` names, or nullptr with
    // `status` saying why.
    static std::unique_ptr<PostgresInventoryStore> Open(const std::string& conninfo, Access access,
                                                        StoreStatus& status);
    ~PostgresInventoryStore() override;
    PostgresInventoryStore(const PostgresInventoryStore&) = delete;
    PostgresInventoryStore& operator=(const PostgresInventoryStore&) = delete;

    StoreStatus LoadSite(const std::string& site, SiteState& state) override;
    StoreStatus WriteScan(const ScanWrite& write) override;
    StoreStatus Prune(const std::string& site, Seconds before, int mostScans) override;
    StoreStatus Hosts(const SiteScope& site, std::vector<HostRecord>& hosts) override;
    StoreStatus ChangesSince(Seconds since, const SiteScope& site,
                             std::vector<ChangeRecord>& changes) override;
    StoreStatus HistoryOfMac(const std::string& mac, const SiteScope& site,
                             HostHistory& history) override;
    StoreStatus HistoryOfAddress(const std::string& ip, const SiteScope& site,
                                 HostHistory& history) override;

  private:
    struct Connection;
    explicit PostgresInventoryStore(std::unique_ptr<Connection> connection);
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
