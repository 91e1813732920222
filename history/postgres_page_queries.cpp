// The inventory page's selections in the PostgreSQL store (history/page_queries.h).
#include "history/page_queries.h"
#include "history/postgres_inventory_store.h"

namespace nodulex::history {

// Runs all the statements of one selection in a single repeatable-read transaction, so the parts
// of a page agree even while a scan is being written. `select` is called once with a PageRunner,
// and the status it returns goes to Finish.
template <typename Select>
StoreStatus PostgresInventoryStore::InSnapshot(Select select) {
    // Compiling a page's statements would take longer than running them.
    StoreStatus status = Begin("BEGIN ISOLATION LEVEL REPEATABLE READ; SET LOCAL jit = off");
    if (!status.ok()) {
        return status;
    }
    // The shared selection code knows only this callback: each statement it issues goes through
    // RunPageStatement of this store.
    const PageRunner run = [this](const std::string& sql, const std::vector<SqlValue>& values,
                                  const std::function<void(const PageRow&)>& each) {
        return RunPageStatement(sql, values, each);
    };
    return Finish(select(run));
}

StoreStatus PostgresInventoryStore::SelectHosts(const HostSelection& selection,
                                                SelectedHosts& selected) {
    // Capturing by reference is enough, since InSnapshot calls the lambda before it returns.
    return InSnapshot([&](const PageRunner& run) {
        return SelectHostsWith(run, SqlDialect::kPostgres, selection, selected);
    });
}

StoreStatus PostgresInventoryStore::SelectChanges(const ChangeSelection& selection,
                                                  SelectedChanges& selected) {
    return InSnapshot([&](const PageRunner& run) {
        return SelectChangesWith(run, SqlDialect::kPostgres, selection, selected);
    });
}

}  // namespace nodulex::history
