#include "inventory/page_store.h"

#include "history/sqlite_inventory_store.h"

namespace nodulex::inventory {

namespace {

// TEMPORARY until history/store_location.cpp is merged: SQLite files only, told apart from a
// PostgreSQL URL or connection string the way ParseStoreLocation tells them apart.
bool LooksLikePostgres(const std::string& database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://") ||
           database.find('=') != std::string::npos;
}

}  // namespace

OpenedStore OpenPageStore(const std::string& database) {
    OpenedStore opened;
    if (LooksLikePostgres(database)) {
        opened.displayName = "a PostgreSQL database";
        opened.status = {history::StoreFault::kCannotOpen,
                         "this build reads SQLite database files only"};
        return opened;
    }
    opened.displayName = database;
    opened.store = history::SqliteInventoryStore::Open(
        database, history::SqliteInventoryStore::Access::kReadOnly, opened.status);
    return opened;
}

}  // namespace nodulex::inventory
