// Where the inventory is kept, as --database names it: an SQLite database file, or a
// PostgreSQL database given by a libpq URL ("postgresql://..." or "postgres://...") or
// connection string ("host=... dbname=..."). Passwords never come from the command line, where
// every user of the machine can read them: libpq reads them from its password file (~/.pgpass,
// PGPASSFILE) or a service file (PGSERVICEFILE).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "history/inventory_store.h"
#include "history/postgres_inventory_store.h"

namespace nodulex::history {

struct StoreLocation {
    enum class Kind { kSqliteFile, kPostgres };
    Kind kind = Kind::kSqliteFile;
    std::string target;  // the file, or the connection string or URL as given

    bool operator==(const StoreLocation&) const = default;
};

// What `text` names, or std::nullopt with `error` saying why (nothing named, a connection
// string or URL that does not parse, or one that holds a password); the error never repeats
// the text. A text that starts as a PostgreSQL URL is one; so is a text whose first "=" follows
// one of libpq's connection keywords ("host=db1 dbname=nodulex", "service=inventory"); any
// other text is a file, even with "=" in it ("./dbname=x" is a file).
std::optional<StoreLocation> ParseStoreLocation(std::string_view text, std::string& error);

// The location for messages and pages: the file as given; the database, service, host, port
// and user of a PostgreSQL one ("PostgreSQL database nodulex on db1:5432 as nodulex_writer"),
// never a password nor anything else of the connection string.
std::string DisplayName(const StoreLocation& location);

// One server of a PostgreSQL location for messages: "db1:5432", "[2001:db8::1]:5432",
// "/run/nodulex port 5433" (a socket's folder).
std::string ServerDisplayName(const std::string& host, const std::string& port);

// The history's own log (Nodulex-history.log): beside a database file, in the working
// directory for a database on a server.
std::string HistoryLogFor(const StoreLocation& location);

// The store opened read-only for queries, or nullptr with `status` saying why. On a server, no
// exchange waits longer than `limit` (a file's store waits for no server).
std::unique_ptr<InventoryStore> OpenForQueries(const StoreLocation& location, StoreStatus& status,
                                               ExchangeLimit limit = std::nullopt);

// The daemon's opener of the store; its Open creates and migrates the schema as needed.
// `pauseBeforeCommit` is for tests of the SQLite file.
std::unique_ptr<StoreOpener> MakeStoreOpener(const StoreLocation& location,
                                             std::chrono::milliseconds pauseBeforeCommit = {});

}  // namespace nodulex::history
