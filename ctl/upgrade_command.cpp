// upgrade: brings the history database's schema up to this program's version, ahead of the
// daemons, with a role that may change the schema.
#include <sys/stat.h>

#include <chrono>

#include "ctl/commands.h"
#include "ctl/query_output.h"
#include "history/postgres_partitions.h"
#include "history/schema.h"

namespace nodulex::ctl {

namespace {

constexpr char kPartitionOption[] = "--partition-by-month";

// What the conversion into monthly partitions did, for the line after the schema's.
std::string PartitionLine(const std::string& name, const history::PartitionReport& report) {
    return name +
           (report.converted ? ": changes and scan_rows partitioned by month"
                             : ": changes and scan_rows partitioned by month already") +
           "; months of changes made up to " + report.newestMonth + "\n";
}

int RunUpgrade(Context& context, std::span<const std::string> arguments) {
    std::optional<history::StoreLocation> location;
    bool partition = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        if (arguments[at] == kPartitionOption) {
            partition = true;
            continue;
        }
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
    if (partition && location->kind != history::StoreLocation::Kind::kPostgres) {
        return UsageError(kUpgradeCommand, std::string(kPartitionOption) +
                                               ": only a PostgreSQL database is partitioned; " +
                                               name + " is an SQLite file (left as it was)");
    }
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
    std::string text = name + (current ? ": schema version " + version + ", already up to date\n"
                                       : ": schema brought up to version " + version + "\n");
    if (partition) {
        history::PartitionReport report;
        status = history::PartitionByMonth(location->target, report);
        if (!status.ok()) {
            WriteQueryOutput(context, text);
            return context.Fail(kExitNoDatabase, "cannot partition the database " + name + ": " +
                                                     status.message + " (nothing was changed)");
        }
        text += PartitionLine(name, report);
    }
    return WriteQueryOutput(context, text);
}

}  // namespace

const Command kUpgradeCommand = {
    "upgrade", "[--partition-by-month] [--database FILE|URL|CONNINFO]",
    "brings the history database's schema up to date",
    "Brings the schema of the history database up to this program's version, and prints the\n"
    "version. The daemons do that themselves when they may; with PostgreSQL, run it with the\n"
    "role that owns the schema before the daemons of a new version start, so that they can\n"
    "write with a role that may not change the schema (see postgresql.md). A database of a\n"
    "newer schema is left alone.\n"
    "\n"
    "  --partition-by-month\n"
    "                   then, for PostgreSQL only, turn the tables changes and scan_rows into\n"
    "                   monthly partitions (in one transaction, holding the daemons' writes\n"
    "                   back meanwhile) and make the next months; the daemons' pruning then\n"
    "                   drops whole partitions past --keep-days. Run again, it makes only what\n"
    "                   is missing\n"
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
