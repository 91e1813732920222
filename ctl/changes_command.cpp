// changes: what the history found changed since a time.
#include "ctl/commands.h"
#include "ctl/query_output.h"
#include "history/query_terms.h"

namespace nodulex::ctl {

namespace {

int RunChanges(Context& context, std::span<const std::string> arguments) {
    std::vector<std::string> rest;
    int status = kExitDone;
    const std::optional<QueryOptions> options =
        ReadQueryOptions(kChangesCommand, arguments, rest, status);
    if (!options) {
        return status;
    }
    const std::optional<history::Seconds> from = ReadSinceOption(kChangesCommand, rest, status);
    if (!from) {
        return status;
    }
    const auto store = OpenQueryDatabase(context, options->database);
    if (!store) {
        return kExitNoDatabase;
    }
    std::vector<history::ChangeRecord> changes;
    const history::StoreStatus read = store->ChangesSince(*from, options->site, changes);
    if (!read.ok()) {
        return FailReading(context, options->database, read);
    }
    if (changes.empty()) {
        NoteUnknownSite(context, *store, options->site);
    }
    return WriteQueryOutput(context, WriteTable(ChangesTable(changes), options->format));
}

}  // namespace

const Command kChangesCommand = {
    "changes",
    "[--since TIME] [--site SITE] [--database FILE|URL|CONNINFO] [--format text|json|csv]",
    "the changes the inventory history found",
    "Lists the changes in the order they were recorded, of each site from its first one found\n"
    "at or after TIME on (so that those recorded under a clock set back are listed too):\n"
    "new, random, mac-changed, moved, renamed, gone, back and conflict, with the host as that\n"
    "scan saw it, what it was before (old_ip, old_mac, old names) where the kind has a before,\n"
    "and for a conflict every MAC that answered for the address (answers).\n"
    "\n"
    "  --since TIME     a span back from now (90s, 30m, 24h, 7d, 2w), a local ISO 8601 date or\n"
    "                   date and time (2024-05-01, 2024-05-01T08:30, 2024-05-01 08:30:15),\n"
    "                   the same in UTC with a final Z (2024-05-01T06:30:15Z, as printed),\n"
    "                   or seconds since 1970 as @SECONDS (default: 24h)\n"
    "  --site SITE      only that site (default: every site in the database)\n"
    "  --database FILE|URL|CONNINFO\n"
    "                   the history database: an SQLite file (default: NODULEX_DATABASE, else\n"
    "                   Nodulex.db here or in /var/lib/nodulex), or a PostgreSQL database as\n"
    "                   a libpq URL (postgresql://...) or connection string (host=...\n"
    "                   dbname=...), without a password (libpq reads it from ~/.pgpass or\n"
    "                   PGPASSFILE); opened read-only, so it works while the daemons write it\n"
    "  --format text    aligned columns under a header line (the default)\n"
    "  --format json    an array of objects: site, at (ISO 8601, UTC), kind, ip, mac, vendor,\n"
    "                   netbios_name, host_name, old_ip, old_mac, old_netbios_name,\n"
    "                   old_host_name, answers (an array of {mac, vendor}, or null)\n"
    "  --format csv     RFC 4180, with a header line of the same names; answers as\n"
    "                   \"MAC VENDOR|MAC VENDOR\"\n"
    "\n"
    "JSON and CSV write MACs as 00:1b:21:4d:00:02, the text as 001b-214d-0002. A site the\n"
    "database does not know: an empty list and a note on standard error, exit status 0.\n"
    "Exit status 1: a TIME that is none; 2: the database cannot be opened or read.\n",
    &RunChanges};

}  // namespace nodulex::ctl
