// The database the configuration names, opened for reading only.
#pragma once

#include <memory>
#include <string>

#include "history/inventory_store.h"

namespace nodulex::inventory {

struct OpenedStore {
    std::unique_ptr<history::InventoryStore> store;  // nullptr when it could not be opened
    // Why the configuration's text names no database (a connection string that does not parse,
    // one with a password); "" when it names one. Never repeats the text.
    std::string locationError;
    history::StoreStatus status;  // why the database it names could not be opened
    // The database for the page and its errors: never a password, never a whole connection
    // string.
    std::string displayName;
    // What the page's footer calls it: the file's name without its folder, or the PostgreSQL
    // database's name without its server (a socket's folder is a path on the server too).
    std::string pageName;
};

// `database` as the configuration gives it: an SQLite file, or a PostgreSQL URL or libpq
// connection string.
OpenedStore OpenPageStore(const std::string& database);

}  // namespace nodulex::inventory
