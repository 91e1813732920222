// The inventory page's selections in the SQLite store (history/page_queries.h).
#include "history/page_queries.h"
#include "history/sqlite_inventory_store.h"

namespace nodulex::history {

// A plain BEGIN is deferred in SQLite: it takes no lock yet, and the snapshot starts at the first
// read in `select`. The template is defined in this file, so its callers have to stand here too.
template <typename Select>
StoreStatus SqliteInventoryStore::InReadTransaction(Select select) {
    StoreStatus status = Execute("BEGIN");
    if (!status.ok()) {
        return status;
    }
    const PageRunner run = [this](const std::string& sql, const std::vector<SqlValue>& values,
                                  const std::function<void(const PageRow&)>& each) {
        return RunPageStatement(sql, values, each);
    };
    // Without the rollback the transaction would stay open, and the next BEGIN on this connection
    // would fail, as SQLite does not nest them.
    if (status = select(run); !status.ok()) {
        return Rollback(status);
    }
    // A COMMIT that fails can leave the transaction open as well.
    if (status = Execute("COMMIT"); !status.ok()) {
        return Rollback(status);
    }
    return StoreStatus::Ok();
}

StoreStatus SqliteInventoryStore::SelectHosts(const HostSelection& selection,
                                              SelectedHosts& selected) {
    return InReadTransaction([&](const PageRunner& run) {
        return SelectHostsWith(run, SqlDialect::kSqlite, selection, selected);
    });
}

StoreStatus SqliteInventoryStore::SelectChanges(const ChangeSelection& selection,
                                                SelectedChanges& selected) {
    return InReadTransaction([&](const PageRunner& run) {
        return SelectChangesWith(run, SqlDialect::kSqlite, selection, selected);
    });
}

}  // namespace nodulex::history
