// changes: what the history found changed since a time, and as it records them.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <utility>

#include "ctl/change_follower.h"
#include "ctl/commands.h"
#include "ctl/query_output.h"
#include "history/query_terms.h"

namespace nodulex::ctl {

namespace {

// Set by the signal handler and read by the loops of FollowChanges, which get it by reference. It
// has to be a global because a handler of this form is given nothing but the signal number.
std::atomic<bool> stopRequested{false};

// Does no more than store the flag, since little else is permitted in a signal handler. The
// follower does the actual ending: its waits are cut into steps of at most kStopCheck (200 ms),
// and it looks at the flag between them.
void RequestStop(int) {
    stopRequested = true;
}

// SIGINT and SIGTERM end the follow in order; no SA_RESTART, so a wait is cut short.
void CatchStopSignals() {
    // The empty braces zero the whole structure, sa_flags included; that is what leaves SA_RESTART
    // off.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The identity of the file a name leads to, to see that it was replaced.
std::optional<std::pair<dev_t, ino_t>> FileAt(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so pointing a link at another file changes the identity as
    // well. A name that leads nowhere gives std::nullopt, which differs from every real identity:
    // a file deleted after opening therefore counts as replaced.
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // Inode numbers are unique only within one file system, hence the device beside it.
    return std::make_pair(status.st_dev, status.st_ino);
}

// Supplies FollowChanges with its hooks and turns its end into an exit status. The hooks capture
// locals by reference, which holds because FollowChanges calls them only before it returns.
// Failures of the database are retried in there; only a stop or failed output leads back here.
int Follow(Context& context, const QueryOptions& options, std::optional<history::Seconds> since) {
    const bool file = options.database.kind == history::StoreLocation::Kind::kSqliteFile;
    std::optional<std::pair<dev_t, ino_t>> opened;
    bool header = options.format == QueryFormat::kText || options.format == QueryFormat::kCsv;
    FollowHooks hooks;
    hooks.open = [&](history::StoreStatus& status) {
        // The identity is taken before the file is opened. If the file is replaced between the two
        // steps, the old identity stays here and the next check reopens; in the other order the
        // new identity would be stored beside a store on the old file, and the change would go
        // unnoticed.
        opened = file ? FileAt(options.database.target) : std::nullopt;
        auto store = history::OpenForQueries(
            options.database, status, std::chrono::seconds(context.options().timeoutSeconds));
        return store;
    };
    // For a server this is false without any look at the file system.
    hooks.replaced = [&] { return file && FileAt(options.database.target) != opened; };
    hooks.print = [&](const std::vector<history::ChangeRecord>& changes) {
        std::string text = WriteTable(ChangesTable(changes), options.format);
        // The header line once, above the first change; text columns align within each batch.
        if (!header && options.format != QueryFormat::kNdjson) {
            // Each batch is a whole table with its own header, so later ones lose everything up to
            // the first line end. Without a line end, npos + 1 wraps to 0 and nothing is erased.
            // NDJSON is left out because its first line is already a change.
            text.erase(0, text.find('\n') + 1);
        }
        header = false;
        return WriteOutput(text);
    };
    hooks.note = [&](const std::string& note) {
        context.Note(DisplayName(options.database) + ": " + note);
    };
    CatchStopSignals();
    // A file has to be polled, so the interval is 1 s; a server announces changes, and its 30 s
    // only cover a lost notification.
    const FollowSettings settings{options.site, since,
                                  file ? kFilePollInterval : kServerPollInterval};
    if (FollowChanges(settings, hooks, stopRequested) == FollowEnd::kOutputFailed) {
        return context.Fail(kExitUsage, "cannot write to standard output");
    }
    return kExitDone;
}

int RunChanges(Context& context, std::span<const std::string> arguments) {
    std::vector<std::string> rest;
    int status = kExitDone;
    const std::optional<QueryOptions> options =
        ReadQueryOptions(kChangesCommand, arguments, rest, status);
    if (!options) {
        return status;
    }
    // Removes every occurrence, so a repeated --follow counts once, and ReadSinceOption below does
    // not meet it.
    const bool follow = std::erase(rest, std::string("--follow")) > 0;
    // ReadSinceOption yields a time even when the option is absent (24 h back by default), so its
    // result cannot tell whether one was asked for. A follow needs to know: without --since it
    // starts after the newest change instead of printing a day of backlog.
    const bool sinceGiven = std::any_of(rest.begin(), rest.end(), [](const std::string& a) {
        return a == "--since" || a.starts_with("--since=");
    });
    const std::optional<history::Seconds> from = ReadSinceOption(kChangesCommand, rest, status);
    if (!from) {
        return status;
    }
    if (follow) {
        // Output of a follow is written batch by batch with no known end, so the array could not
        // be closed.
        if (options->format == QueryFormat::kJson) {
            return UsageError(kChangesCommand,
                              "--follow writes no single JSON array; use --format ndjson");
        }
        return Follow(context, *options, sinceGiven ? from : std::nullopt);
    }
    // Unlike a follow, a single listing gives up at once when the database cannot be opened.
    const auto store = OpenQueryDatabase(context, options->database);
    if (!store) {
        return kExitNoDatabase;
    }
    // A row at a time from the store to the text: a history of millions is never held whole.
    TableWriter writer = ChangesWriter(options->format);
    bool any = false;
    const history::StoreStatus read =
        store->EachChangeSince(*from, options->site, [&](history::ChangeRecord&& change) {
            writer.Add(ChangeRow(change));
            any = true;
        });
    // Returning before Finish keeps a partly read listing from being passed to WriteQueryOutput as
    // if it were complete.
    if (!read.ok()) {
        return FailReading(context, options->database, read);
    }
    // No rows may mean a quiet period or a mistyped site, hence the check. The empty result is
    // still written, so a reader of JSON or CSV gets a well-formed document.
    if (!any) {
        NoteUnknownSite(context, *store, options->site);
    }
    return WriteQueryOutput(context, writer.Finish());
}

}  // namespace

// The help text repeats values held as constants in change_follower.h: every second, every 30 s,
// and waits from 1 s up to 16 s. Changing kFilePollInterval, kServerPollInterval, kFirstRetryWait
// or kMostRetryWait means changing the text too.
const Command kChangesCommand = {
    "changes",
    "[--follow] [--since TIME] [--site SITE] [--database FILE|URL|CONNINFO] "
    "[--format text|json|ndjson|csv]",
    "the changes the inventory history found",
    "Lists the changes in the order they were recorded, of each site from its first one found\n"
    "at or after TIME on (so that those recorded under a clock set back are listed too):\n"
    "new, random, mac-changed, moved, renamed, gone, back and conflict, with the host as that\n"
    "scan saw it, what it was before (old_ip, old_mac, old names) where the kind has a before,\n"
    "and for a conflict every MAC that answered for the address (answers).\n"
    "\n"
    "  --follow         then go on printing changes as the history records them, until\n"
    "                   interrupted (SIGINT, SIGTERM: exit status 0); without --since only\n"
    "                   those still to come. An SQLite file is read every second (it may not\n"
    "                   exist yet, or be replaced); PostgreSQL tells of new changes (LISTEN\n"
    "                   nodulex_changes) and is read every 30 s besides. A lost database is\n"
    "                   said on standard error and opened again, waiting 1 s and then longer,\n"
    "                   up to 16 s; no change is printed twice or left out\n"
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
    "                   old_host_name, answers (an array of {mac, vendor}, or null),\n"
    "                   mdns_name, old_mdns_name (the host's multicast DNS name)\n"
    "  --format ndjson  the same objects, one a line, each line written as it comes (with\n"
    "                   --follow, the only JSON form)\n"
    "  --format csv     RFC 4180, with a header line of the same names; answers as\n"
    "                   \"MAC VENDOR|MAC VENDOR\"\n"
    "\n"
    "JSON and CSV write MACs as 00:1b:21:4d:00:02, the text as 001b-214d-0002. A site the\n"
    "database does not know: an empty list and a note on standard error, exit status 0.\n"
    "Exit status 1: a TIME that is none; 2: the database cannot be opened or read.\n",
    &RunChanges};

}  // namespace nodulex::ctl
