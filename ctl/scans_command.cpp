// scans: the scans the history recorded since a time, with what each could not look at.
#include <algorithm>
#include <string>

#include "ctl/commands.h"
#include "ctl/query_output.h"
#include "history/query_terms.h"
#include "history/schema.h"

namespace nodulex::ctl {

namespace {

// Cells are matched to the column names by position alone, so a new column needs its name and its
// cell at the same place in both lists. The rows keep the order of `scans`, and no scans give a
// table with columns and no rows.
Table ScansTable(const std::vector<history::ScanSummary>& scans) {
    Table table{{"site", "started", "ended", "rows", "unlooked", "clock_stepped", "kind"}, {}};
    for (const history::ScanSummary& scan : scans) {
        // An empty site or `unlooked` comes out as null in JSON, as empty text cells do. `watch`
        // is not shown as a flag: it picks one of two kind names.
        table.rows.push_back({Cell::Text(scan.site), Cell::Time(scan.started),
                              Cell::Time(scan.ended), Cell::Number(scan.rows),
                              Cell::Text(scan.unlooked), Cell::Flag(scan.clockStepped),
                              Cell::Text(scan.watch ? history::kWatchKind : history::kSweepKind)});
    }
    return table;
}

// The arguments are taken apart in stages: the shared options first, then --watch, then --since
// from what is left. All of this comes before the database is opened, so a mistake on the command
// line is told without opening it.
int RunScans(Context& context, std::span<const std::string> arguments) {
    std::vector<std::string> rest;
    int status = kExitDone;
    const std::optional<QueryOptions> options =
        ReadQueryOptions(kScansCommand, arguments, rest, status);
    // The operator has been told by now, so `status` is only handed on.
    if (!options) {
        return status;
    }
    // The watch's records too, or the sweeps alone.
    const bool watch = std::erase(rest, std::string("--watch")) > 0;
    // Every --watch must be out of `rest` before this call, which takes --since as the only option
    // left. With `--watch --since 7d`, `rest` holds just `--since` and `7d` here.
    const std::optional<history::Seconds> from = ReadSinceOption(kScansCommand, rest, status);
    if (!from) {
        return status;
    }
    const auto store = OpenQueryDatabase(context, options->database);
    if (!store) {
        return kExitNoDatabase;
    }
    std::vector<history::ScanSummary> scans;
    const history::StoreStatus read = store->Scans(*from, options->site, scans);
    if (!read.ok()) {
        return FailReading(context, options->database, read);
    }
    // The store is not told of --watch, so the records of the watch are dropped here, after the
    // read. A sweep, a watch record and a sweep leave two rows, in the same order.
    if (!watch) {
        std::erase_if(scans, [](const history::ScanSummary& scan) { return scan.watch; });
    }
    // Finding no scans is no failure: the table without rows is still written, and the exit status
    // is that of the write.
    return WriteQueryOutput(context, WriteTable(ScansTable(scans), options->format));
}

}  // namespace

const Command kScansCommand = {
    "scans",
    "[--since TIME] [--watch] [--site SITE] [--database FILE|URL|CONNINFO] [--format "
    "text|json|csv]",
    "the scans the inventory history recorded, with what they could not look at",
    "Lists the scans in the order they were recorded, of each site from its first one that\n"
    "started at or after TIME on (so that those recorded under a clock set back are listed\n"
    "too): site, start and end, rows, what the scan could not look at (an interface that was\n"
    "down or had no carrier, a sweep that failed or found none of the many hosts seen before\n"
    "it: their hosts were not counted as missed), and whether its clock stepped (it started\n"
    "more than a day after the scan before, or before it). With --watch, the records of what\n"
    "the watch heard between scans (nodulexd --watch) are listed among them, of kind watch;\n"
    "those that told nothing new (hosts heard again where they were) are kept as no record.\n"
    "\n"
    "  --since TIME     a span back from now (90s, 30m, 24h, 7d, 2w), a local ISO 8601 date or\n"
    "                   date and time, the same in UTC with a final Z, or @SECONDS\n"
    "                   (default: 24h)\n"
    "  --watch          the watch's records too (default: the sweeps alone)\n"
    "  --site SITE      only that site (default: every site in the database)\n"
    "  --database FILE|URL|CONNINFO\n"
    "                   the history database, as for changes (default: NODULEX_DATABASE,\n"
    "                   else Nodulex.db here or in /var/lib/nodulex); opened read-only\n"
    "  --format text    aligned columns under a header line (the default)\n"
    "  --format json    an array of objects: site, started, ended (ISO 8601, UTC), rows,\n"
    "                   unlooked, clock_stepped, kind (sweep, or watch)\n"
    "  --format csv     RFC 4180, with a header line of the same names\n"
    "\n"
    "Exit status 1: a TIME that is none; 2: the database cannot be opened or read.\n",
    &RunScans};

}  // namespace nodulex::ctl
