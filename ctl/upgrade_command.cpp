// upgrade: brings the history database's schema up to this program's version, ahead of the
// daemons, with a role that may change the schema.
#include <sys/stat.h>

#include <chrono>

#include "ctl/commands.h"
#include "ctl/query_output.h"
#include "history/schema.h"

namespace nodulex::ctl {

namespace {

int RunUpgrade(Context& context, std::span<const std::string> arguments) {
    std::optional<history::StoreLocation> location;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        std::string value;
        const OptionMatch match = MatchOption(arguments, at, "--database", value);
        if (match == OptionMatch::No) {
            return UsageError(
                kUpgradeCommand,
                (IsOption(arguments[at]) ? "unknown option " : "unexpected ") + arguments[at]);
        }
        int status = kExitDone;
        std::optional<history::StoreLocation> given = ReadDatabaseOption(
            kUpgradeCommand, match == OptionMatch::MissingValue ? std::string() : value, status);
        if (!given) {
            return status;
        }
        location = std::move(*given);
    }
    if (!location) {
        int status = kExitDone;
        location = DefaultDatabase(kUpgradeCommand, status);
        if (!location) {
            return status;
        }
    }
    const std::string name = DisplayName(*location);
    // A file the daemon has not made yet is made by the daemon: a mistyped name makes none here.
    struct stat info {};
    if (location->kind == history::StoreLocation::Kind::kSqliteFile &&
        stat(location->target.c_str(), &info) != 0) {
        const std::string hint = NoLocalDatabaseHint(*location);
        return context.Fail(kExitNoDatabase,
                            "cannot open the database " + name +
                                ": no such file (the daemon makes it when it starts" +
                                (hint.empty() ? "" : "; " + hint) + ")");
    }
    history::StoreStatus status;
    const bool current =
        history::OpenForQueries(*location, status,
                                std::chrono::seconds(context.options().timeoutSeconds)) != nullptr;
    const auto store = history::MakeStoreOpener(*location)->Open(status);
    if (!store) {
        return context.Fail(kExitNoDatabase,
                            "cannot bring the database " + name + " up to date: " + status.message);
    }
    const std::string version = std::to_string(history::kSchemaVersion);
    return WriteQueryOutput(
        context, name + (current ? ": schema version " + version + ", already up to date\n"
                                 : ": schema brought up to version " + version + "\n"));
}

}  // namespace

const Command kUpgradeCommand = {
    "upgrade", "[--database FILE|URL|CONNINFO]", "brings the history database's schema up to date",
    "Brings the schema of the history database up to this program's version, and prints the\n"
    "version. The daemons do that themselves when they may; with PostgreSQL, run it with the\n"
    "role that owns the schema before the daemons of a new version start, so that they can\n"
    "write with a role that may not change the schema (see postgresql.md). A database of a\n"
    "newer schema is left alone.\n"
    "\n"
    "  --database FILE|URL|CONNINFO\n"
    "                   the history database: an SQLite file that exists (default:\n"
    "                   NODULEX_DATABASE, else Nodulex.db here or in /var/lib/nodulex), or a\n"
    "                   PostgreSQL database as a libpq URL (postgresql://...) or connection\n"
    "                   string (host=... dbname=...), without a password (libpq reads it\n"
    "                   from ~/.pgpass or PGPASSFILE)\n"
    "\n"
    "Exit status 2: the database cannot be opened or brought up to date.\n",
    &RunUpgrade};

}  // namespace nodulex::ctl
