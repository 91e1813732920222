// Where the inventory is kept, as --database names it: an SQLite database file, or a
// PostgreSQL database given by a libpq URL ("postgresql://..." or "postgres://...") or
// connection string ("host=... dbname=..."). Passwords never come from the command line: libpq
// reads them from its password file (~/.pgpass, PGPASSFILE) or the environment.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history/inventory_store.h"

namespace nodulex::history {

struct StoreLocation {
    enum class Kind { kSqliteFile, kPostgres };
    Kind kind = Kind::kSqliteFile;
    std::string target;  // the file, or the connection string or URL as given
};

// What `text` names, or std::nullopt with `error` saying why (a connection string that does
// not parse, or one that holds a password).
std::optional<StoreLocation> ParseStoreLocation(std::string_view text, std::string& error);

// The location for messages and pages: the file as given; the database, user, host and port of
// a PostgreSQL one, never a password.
std::string DisplayName(const StoreLocation& location);

// The store opened read-only for queries, or nullptr with `status` saying why.
std::unique_ptr<InventoryStore> OpenForQueries(const StoreLocation& location, StoreStatus& status);

// The daemon's opener of the store. `pauseBeforeCommit` is for tests of the SQLite file.
std::unique_ptr<StoreOpener> MakeStoreOpener(const StoreLocation& location,
                                             std::chrono::milliseconds pauseBeforeCommit = {});

}  // namespace nodulex::history
