// hosts: the inventory's hosts from the history database, or only those now gone.
#include "ctl/commands.h"
#include "ctl/query_output.h"

namespace nodulex::ctl {

namespace {

int RunHosts(Context& context, std::span<const std::string> arguments) {
    std::vector<std::string> rest;
    int status = kExitDone;
    const std::optional<QueryOptions> options =
        ReadQueryOptions(kHostsCommand, arguments, rest, status);
    if (!options) {
        return status;
    }
    bool goneOnly = false;
    for (const std::string& argument : rest) {
        if (argument != "--gone") {
            return UsageError(kHostsCommand,
                              (IsOption(argument) ? "unknown option " : "unexpected ") + argument);
        }
        goneOnly = true;
    }
    const auto store = OpenQueryDatabase(context, options->database);
    if (!store) {
        return kExitNoDatabase;
    }
    std::vector<history::HostRecord> hosts;
    const history::StoreStatus read = store->Hosts(options->site, hosts);
    if (!read.ok()) {
        return FailReading(context, options->database, read);
    }
    if (hosts.empty()) {
        NoteUnknownSite(context, *store, options->site);
    }
    if (goneOnly) {
        std::erase_if(hosts, [](const history::HostRecord& record) { return !record.host.gone; });
    }
    return WriteQueryOutput(context, WriteTable(HostsTable(hosts), options->format));
}

}  // namespace

const Command kHostsCommand = {
    "hosts",
    "[--gone] [--site SITE] [--database FILE|URL|CONNINFO] [--format text|json|ndjson|csv]",
    "the hosts of the inventory history",
    "Lists every host the history database knows, by site and then by address: its address,\n"
    "MAC, vendor, names, when it was first and last seen (ISO 8601, UTC), the scans it has\n"
    "missed, whether it is gone, whether its MAC is randomised, and the host name and vendor\n"
    "class its last DHCP request gave (heard by nodulexd --watch; kept while none comes), its\n"
    "multicast DNS name, the DNS-SD services it announces, the kind of device they tell and\n"
    "its IPv6 addresses on the segment.\n"
    "\n"
    "  --gone           only the hosts that are gone now\n"
    "  --site SITE      only that site (default: every site in the database)\n"
    "  --database FILE|URL|CONNINFO\n"
    "                   the history database: an SQLite file (default: NODULEX_DATABASE, else\n"
    "                   Nodulex.db here or in /var/lib/nodulex), or a PostgreSQL database as\n"
    "                   a libpq URL (postgresql://...) or connection string (host=...\n"
    "                   dbname=...), without a password (libpq reads it from ~/.pgpass or\n"
    "                   PGPASSFILE); opened read-only, so it works while the daemons write it\n"
    "  --format text    aligned columns under a header line (the default)\n"
    "  --format json    an array of objects: site, ip, mac, vendor, netbios_name, host_name,\n"
    "                   first_seen, last_seen, missed_scans, gone, random, dhcp_name,\n"
    "                   vendor_class (null when none was heard), mdns_name, services (an\n"
    "                   array of {type, instance}), kind, ipv6 (an array; each null when\n"
    "                   none was found)\n"
    "  --format ndjson  the same objects, one a line\n"
    "  --format csv     RFC 4180, with a header line of the same names; services as\n"
    "                   TYPE INSTANCE|TYPE INSTANCE, ipv6 separated by spaces\n"
    "\n"
    "JSON and CSV write MACs as 00:1b:21:4d:00:02, the text as 001b-214d-0002. A site the\n"
    "database does not know: an empty list and a note on standard error, exit status 0.\n"
    "Exit status 2: the database cannot be opened or read.\n",
    &RunHosts};

}  // namespace nodulex::ctl
