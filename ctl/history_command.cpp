// history: what the inventory history knows of one MAC or one address.
#include "common/result_model.h"
#include "ctl/commands.h"
#include "ctl/query_output.h"
#include "history/query_terms.h"

namespace nodulex::ctl {

namespace {

// The three parts as one JSON object of three arrays.
std::string HistoryJson(const history::HostHistory& history) {
    // Shifts an array two spaces to the right so that it nests in the object. The first line
    // stays, since it follows its key: the lines "[", "  {}", "]" become "[", "    {}", "  ]". It
    // works on its own copy, which must not be empty because of pop_back.
    const auto indent = [](std::string array) {
        array.pop_back();  // the final line feed
        std::string out;
        for (const char c : array) {
            out += c;
            if (c == '\n') {
                out += "  ";
            }
        }
        return out;
    };
    // WriteTable writes one table at a time, so the object around the three arrays is put together
    // by hand: keys, commas and the last line feed come from the literals below.
    const Table hosts = HostsTable(history.hosts);
    const Table sightings = SightingsTable(history.sightings);
    const Table changes = ChangesTable(history.changes);
    return "{\n  \"hosts\": " + indent(WriteTable(hosts, QueryFormat::kJson)) +
           ",\n  \"sightings\": " + indent(WriteTable(sightings, QueryFormat::kJson)) +
           ",\n  \"changes\": " + indent(WriteTable(changes, QueryFormat::kJson)) + "\n}\n";
}

// The three parts as one stream: the objects of the JSON arrays, each with a "type" of host,
// sighting or change, in that order.
std::string HistoryNdjson(const history::HostHistory& history) {
    return WriteNdjson(HostsTable(history.hosts), "host") +
           WriteNdjson(SightingsTable(history.sightings), "sighting") +
           WriteNdjson(ChangesTable(history.changes), "change");
}

// The titles are written over empty tables too, so the three parts keep their places when nothing
// is known.
std::string HistoryText(const history::HostHistory& history) {
    return "Hosts\n" + WriteTable(HostsTable(history.hosts), QueryFormat::kText) + "\nSightings\n" +
           WriteTable(SightingsTable(history.sightings), QueryFormat::kText) + "\nChanges\n" +
           WriteTable(ChangesTable(history.changes), QueryFormat::kText);
}

int RunHistory(Context& context, std::span<const std::string> arguments) {
    std::vector<std::string> rest;
    int status = kExitDone;
    const std::optional<QueryOptions> options =
        ReadQueryOptions(kHistoryCommand, arguments, rest, status);
    if (!options) {
        return status;
    }
    std::optional<std::string> asked;
    for (const std::string& argument : rest) {
        if (IsOption(argument)) {
            return UsageError(kHistoryCommand, "unknown option " + argument);
        }
        if (asked) {
            return UsageError(kHistoryCommand, "unexpected " + argument);
        }
        asked = argument;
    }
    if (!asked) {
        return UsageError(kHistoryCommand, "needs a MAC or an address");
    }
    const std::optional<history::HistoryKey> key = history::ParseHistoryKey(*asked);
    if (!key) {
        return UsageError(kHistoryCommand, "'" + *asked + "' is neither a MAC nor an IPv4 address");
    }
    const auto store = OpenQueryDatabase(context, options->database);
    if (!store) {
        return kExitNoDatabase;
    }
    history::HostHistory history;
    const history::StoreStatus read = QueryHistory(*store, *key, options->site, history);
    if (!read.ok()) {
        return FailReading(context, options->database, read);
    }
    if (history.hosts.empty() && history.sightings.empty() && history.changes.empty()) {
        context.Note("the history knows nothing of " + *asked);
        NoteUnknownSite(context, *store, options->site);
    }
    switch (options->format) {
        case QueryFormat::kJson:
            return WriteQueryOutput(context, HistoryJson(history));
        case QueryFormat::kNdjson:
            return WriteQueryOutput(context, HistoryNdjson(history));
        case QueryFormat::kCsv:
            return WriteQueryOutput(
                context, WriteTable(SightingsTable(history.sightings), QueryFormat::kCsv));
        case QueryFormat::kText:
            break;
    }
    return WriteQueryOutput(context, HistoryText(history));
}

}  // namespace

const Command kHistoryCommand = {
    "history",
    "MAC|ADDRESS [--site SITE] [--database FILE|URL|CONNINFO] [--format text|json|ndjson|csv]",
    "what the inventory history knows of one MAC or address",
    "Shows the hosts a MAC or an IPv4 address is (a MAC is one host per site; an address may\n"
    "have been several), each distinct way it was seen (address, MAC, names, first and last\n"
    "time, the scans that saw it and the times the watch heard it so), and its changes,\n"
    "oldest first. A MAC may be written\n"
    "00:1B:21:4D:00:02, 00-1b-21-4d-00-02, 001b.214d.0002, 001b-214d-0002 or 001b214d0002.\n"
    "\n"
    "  --site SITE      only that site (default: every site in the database)\n"
    "  --database FILE|URL|CONNINFO\n"
    "                   the history database: an SQLite file (default: NODULEX_DATABASE, else\n"
    "                   Nodulex.db here or in /var/lib/nodulex), or a PostgreSQL database as\n"
    "                   a libpq URL (postgresql://...) or connection string (host=...\n"
    "                   dbname=...), without a password (libpq reads it from ~/.pgpass or\n"
    "                   PGPASSFILE); opened read-only, so it works while the daemons write it\n"
    "  --format text    three tables, Hosts, Sightings and Changes (the default)\n"
    "  --format json    one object of three arrays: hosts and changes with the fields of the\n"
    "                   hosts and changes commands, sightings with site, ip, mac, vendor,\n"
    "                   netbios_name, host_name, first, last, scans, heard (a sighting the\n"
    "                   watch alone made has 0 scans; one without an address has ip null),\n"
    "                   mdns_name, services, kind, ipv6 (the last found while seen so)\n"
    "  --format ndjson  the objects of those arrays, one a line, hosts first, then sightings,\n"
    "                   then changes, each with a first member type: host, sighting, change\n"
    "  --format csv     the sightings alone, RFC 4180 with a header line of those names\n"
    "\n"
    "Times are ISO 8601, UTC; JSON and CSV write MACs as 00:1b:21:4d:00:02, the text as\n"
    "001b-214d-0002. Nothing known: empty tables and a note on standard error (another for a\n"
    "site the database does not know), exit status 0. Exit status 1: neither a MAC nor an\n"
    "address; 2: the database cannot be opened or read.\n",
    &RunHistory};

}  // namespace nodulex::ctl
