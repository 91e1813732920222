#include "ctl/query_output.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include "common/printable_text.h"
#include "common/result_model.h"
#include "ctl/local_install.h"
#include "history/changes_file.h"
#include "history/query_terms.h"

namespace nodulex::ctl {

namespace {

// Without --since: the last day.
constexpr char kDefaultSince[] = "24h";

constexpr char kCsvLineEnd[] = "\r\n";
constexpr char kDatabaseNeeds[] = "a file, a PostgreSQL URL or a connection string";
constexpr std::size_t kMostSitesNamed = 10;  // in the note on a site the history does not know

// What `value`, from the option or variable `source`, names; std::nullopt after the usage error.
std::optional<history::StoreLocation> ReadLocation(const Command& command, std::string_view source,
                                                   const std::string& value, int& status) {
    std::string error;
    std::optional<history::StoreLocation> location = history::ParseStoreLocation(value, error);
    if (!location) {
        status = UsageError(command, std::string(source) + ": " + error);
    }
    return location;
}

std::string TextOf(const Cell& cell, QueryFormat format) {
    const bool machine = format != QueryFormat::kText;
    switch (cell.kind) {
        case Cell::Kind::kText:
            return cell.text;
        case Cell::Kind::kNumber:
            return std::to_string(cell.number);
        case Cell::Kind::kTime:
            return history::IsoUtc(cell.number);
        case Cell::Kind::kFlag:
            if (!machine) {
                return cell.number != 0 ? "yes" : "no";
            }
            return cell.number != 0 ? "true" : "false";
        case Cell::Kind::kMac:
            return machine ? ColonMac(cell.text) : cell.text;
        case Cell::Kind::kAnswers:
            return history::AnswersField(cell.answers, machine ? history::MacSpelling::kColon
                                                               : history::MacSpelling::kReport);
        case Cell::Kind::kServices:
            return history::ServicesField(cell.services);
        case Cell::Kind::kList: {
            std::string text;
            for (const std::string& item : cell.list) {
                text += (text.empty() ? "" : " ") + item;
            }
            return text;
        }
    }
    return std::string();
}

std::string JsonServices(const std::vector<history::Service>& services) {
    if (services.empty()) {
        return "null";
    }
    std::string out = "[";
    for (const history::Service& service : services) {
        out += (out.size() == 1 ? "{" : ", {") + JsonString("type") + ": " +
               JsonString(service.type) + ", " + JsonString("instance") + ": " +
               JsonStringOrNull(service.instance) + "}";
    }
    return out + "]";
}

std::string JsonList(const std::vector<std::string>& list) {
    if (list.empty()) {
        return "null";
    }
    std::string out = "[";
    for (const std::string& item : list) {
        out += (out.size() == 1 ? "" : ", ") + JsonString(item);
    }
    return out + "]";
}

std::string JsonAnswers(const std::vector<history::Answer>& answers) {
    if (answers.empty()) {
        return "null";
    }
    std::string out = "[";
    for (const history::Answer& answer : answers) {
        out += (out.size() == 1 ? "{" : ", {") + JsonString("mac") + ": " +
               JsonStringOrNull(ColonMac(answer.mac)) + ", " + JsonString("vendor") + ": " +
               JsonStringOrNull(answer.vendor) + "}";
    }
    return out + "]";
}

std::string JsonValue(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::kNumber:
        case Cell::Kind::kFlag:
            return TextOf(cell, QueryFormat::kJson);
        case Cell::Kind::kAnswers:
            return JsonAnswers(cell.answers);
        case Cell::Kind::kServices:
            return JsonServices(cell.services);
        case Cell::Kind::kList:
            return JsonList(cell.list);
        case Cell::Kind::kText:
        case Cell::Kind::kTime:
        case Cell::Kind::kMac:
            break;
    }
    return JsonStringOrNull(TextOf(cell, QueryFormat::kJson));
}

// Numbers, times and flags are never formulas and hold nothing to quote.
std::string CsvValue(const Cell& cell) {
    const std::string text = TextOf(cell, QueryFormat::kCsv);
    switch (cell.kind) {
        case Cell::Kind::kNumber:
        case Cell::Kind::kTime:
        case Cell::Kind::kFlag:
            return text;
        case Cell::Kind::kText:
        case Cell::Kind::kMac:
        case Cell::Kind::kAnswers:
        case Cell::Kind::kServices:
        case Cell::Kind::kList:
            break;
    }
    return CsvField(text);
}

// One record as a JSON object on one line, after a "type" member when `type` is given: the
// same object in an array and in a stream.
std::string RowJson(const std::vector<std::string>& columns, const std::vector<Cell>& row,
                    std::string_view type) {
    std::string out = "{";
    if (!type.empty()) {
        out += JsonString("type") + ": " + JsonString(type);
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        out += (i == 0 && type.empty() ? "" : ", ") + JsonString(columns[i]) + ": " +
               JsonValue(row[i]);
    }
    return out + "}";
}

}  // namespace

std::optional<QueryOptions> ReadQueryOptions(const Command& command,
                                             std::span<const std::string> arguments,
                                             std::vector<std::string>& rest, int& status) {
    QueryOptions options;
    status = kExitDone;
    bool databaseGiven = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        std::string value;
        OptionMatch match = MatchOption(arguments, at, "--format", value);
        if (match != OptionMatch::No) {
            const std::optional<QueryFormat> format = FormatOption(command, match, value, status);
            if (!format) {
                return std::nullopt;
            }
            options.format = *format;
        } else if ((match = MatchOption(arguments, at, "--database", value)) != OptionMatch::No) {
            std::optional<history::StoreLocation> location = ReadDatabaseOption(
                command, match == OptionMatch::MissingValue ? std::string() : value, status);
            if (!location) {
                return std::nullopt;
            }
            options.database = std::move(*location);
            databaseGiven = true;
        } else if ((match = MatchOption(arguments, at, "--site", value)) != OptionMatch::No) {
            if (match == OptionMatch::MissingValue || value.empty()) {
                status = UsageError(command, "--site needs a site name");
                return std::nullopt;
            }
            if (!history::IsSiteName(value)) {
                status = UsageError(command, "--site: " + history::SiteNameRule());
                return std::nullopt;
            }
            options.site = value;
        } else {
            rest.push_back(arguments[at]);
        }
    }
    if (!databaseGiven) {
        std::optional<history::StoreLocation> location = DefaultDatabase(command, status);
        if (!location) {
            return std::nullopt;
        }
        options.database = std::move(*location);
    }
    return options;
}

std::optional<history::Seconds> ReadSinceOption(const Command& command,
                                                const std::vector<std::string>& rest, int& status) {
    std::string since = kDefaultSince;
    for (std::size_t at = 0; at < rest.size(); ++at) {
        const OptionMatch match = MatchOption(rest, at, "--since", since);
        if (match == OptionMatch::MissingValue) {
            status = UsageError(command, "--since needs a time");
            return std::nullopt;
        }
        if (match == OptionMatch::No) {
            status = UsageError(
                command, (IsOption(rest[at]) ? "unknown option " : "unexpected ") + rest[at]);
            return std::nullopt;
        }
    }
    const std::optional<history::Seconds> from =
        history::ParseSince(since, static_cast<history::Seconds>(std::time(nullptr)));
    if (!from) {
        status = UsageError(command,
                            "--since takes a span such as 24h or 7d, an ISO 8601 date or time, "
                            "or @SECONDS, not '" +
                                since + "'");
    }
    return from;
}

std::optional<history::StoreLocation> ReadDatabaseOption(const Command& command,
                                                         const std::string& value, int& status) {
    if (value.empty()) {
        status = UsageError(command, std::string("--database needs ") + kDatabaseNeeds);
        return std::nullopt;
    }
    return ReadLocation(command, "--database", value, status);
}

std::optional<history::StoreLocation> DefaultDatabase(const Command& command, int& status) {
    if (const std::optional<std::string> named = FromEnvironment(kDatabaseVariable)) {
        return ReadLocation(command, kDatabaseVariable, *named, status);
    }
    return history::StoreLocation{
        history::StoreLocation::Kind::kSqliteFile,
        LocalFile(history::kDefaultDatabase).value_or(history::kDefaultDatabase)};
}

std::unique_ptr<history::InventoryStore> OpenQueryDatabase(const Context& context,
                                                           const history::StoreLocation& location) {
    history::StoreStatus status;
    // --timeout bounds each exchange with a database server, as it does each one with a daemon.
    auto store = history::OpenForQueries(location, status,
                                         std::chrono::seconds(context.options().timeoutSeconds));
    if (!store) {
        const std::string hint = NoLocalDatabaseHint(location);
        context.Fail(kExitNoDatabase, "cannot open the database " + DisplayName(location) + ": " +
                                          status.message + (hint.empty() ? "" : " (" + hint + ")"));
    }
    return store;
}

std::string NoLocalDatabaseHint(const history::StoreLocation& location) {
    if (location.kind != history::StoreLocation::Kind::kSqliteFile ||
        location.target != history::kDefaultDatabase || LocalFile(history::kDefaultDatabase)) {
        return std::string();
    }
    return std::string("no readable ") + LocalPlaces(history::kDefaultDatabase) +
           "; give --database or set " + kDatabaseVariable;
}

int FailReading(const Context& context, const history::StoreLocation& location,
                const history::StoreStatus& status) {
    return context.Fail(kExitNoDatabase, "cannot read the database " + DisplayName(location) +
                                             ": " + status.message);
}

TableWriter::TableWriter(std::vector<std::string> columns, QueryFormat format,
                         std::string_view type)
    : columns_(std::move(columns)), format_(format), type_(type) {
    switch (format_) {
        case QueryFormat::kJson:
            out_ = "[";
            break;
        case QueryFormat::kCsv:
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                out_ += (i == 0 ? "" : ",") + CsvField(columns_[i]);
            }
            out_ += kCsvLineEnd;
            break;
        case QueryFormat::kText:
            for (const std::string& column : columns_) {
                widths_.push_back(column.size());
            }
            break;
        case QueryFormat::kNdjson:
            break;
    }
}

void TableWriter::Add(const std::vector<Cell>& row) {
    switch (format_) {
        case QueryFormat::kJson:
            out_ += (rows_ == 0 ? "\n  " : ",\n  ") + RowJson(columns_, row, type_);
            break;
        case QueryFormat::kNdjson:
            out_ += RowJson(columns_, row, type_) + "\n";
            break;
        case QueryFormat::kCsv:
            for (std::size_t i = 0; i < row.size(); ++i) {
                out_ += (i == 0 ? "" : ",") + CsvValue(row[i]);
            }
            out_ += kCsvLineEnd;
            break;
        case QueryFormat::kText:
            // The columns align over every row: the texts wait, one after the other, for the
            // widths of all of them.
            for (std::size_t i = 0; i < row.size(); ++i) {
                const std::string text = PrintableUtf8(TextOf(row[i], QueryFormat::kText));
                texts_ += text;
                lengths_.push_back(static_cast<std::uint32_t>(text.size()));
                widths_[i] = std::max(widths_[i], text.size());
            }
            break;
    }
    ++rows_;
}

std::string TableWriter::Finish() {
    if (format_ == QueryFormat::kJson) {
        out_ += rows_ == 0 ? "]\n" : "\n]\n";
    }
    if (format_ != QueryFormat::kText) {
        return std::move(out_);
    }
    std::string out;
    const auto addLine = [&](const auto& fieldAt) {
        const std::size_t start = out.size();
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const std::string_view field = fieldAt(i);
            out += field;
            if (i + 1 < columns_.size()) {
                out.append(widths_[i] - field.size() + 2, ' ');
            }
        }
        const std::size_t end = out.find_last_not_of(' ');
        out.resize(end == std::string::npos || end < start ? start : end + 1);
        out += '\n';
    };
    std::vector<std::string> header;
    for (const std::string& column : columns_) {
        std::string upper = column;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        header.push_back(upper);
    }
    addLine([&](std::size_t i) { return std::string_view(header[i]); });
    std::size_t at = 0;
    std::size_t field = 0;
    for (std::size_t r = 0; r < rows_; ++r) {
        addLine([&](std::size_t) {
            const std::string_view text = std::string_view(texts_).substr(at, lengths_[field]);
            at += lengths_[field++];
            return text;
        });
    }
    return out;
}

std::string WriteNdjson(const Table& table, std::string_view type) {
    TableWriter writer(table.columns, QueryFormat::kNdjson, type);
    for (const std::vector<Cell>& row : table.rows) {
        writer.Add(row);
    }
    return writer.Finish();
}

std::string WriteTable(const Table& table, QueryFormat format) {
    TableWriter writer(table.columns, format);
    for (const std::vector<Cell>& row : table.rows) {
        writer.Add(row);
    }
    return writer.Finish();
}

// What multicast DNS, DNS-SD and the IPv6 neighbours told, as the last columns of a table.
constexpr std::array<const char*, 4> kDiscoveryColumns = {"mdns_name", "services", "kind", "ipv6"};

void AddDiscovery(std::vector<Cell>& row, const history::Discovery& discovery) {
    row.push_back(Cell::Text(discovery.mdnsName));
    row.push_back(Cell::Services(discovery.services));
    row.push_back(Cell::Text(discovery.kind));
    row.push_back(Cell::List(discovery.ipv6));
}

Table HostsTable(const std::vector<history::HostRecord>& hosts) {
    // New fields come last, so that readers of the columns before keep working.
    Table table{{"site", "ip", "mac", "vendor", "netbios_name", "host_name", "first_seen",
                 "last_seen", "missed_scans", "gone", "random", "dhcp_name", "vendor_class"},
                {}};
    table.columns.insert(table.columns.end(), kDiscoveryColumns.begin(), kDiscoveryColumns.end());
    for (const history::HostRecord& record : hosts) {
        const history::HostState& host = record.host;
        table.rows.push_back({Cell::Text(record.site), Cell::Text(host.ip), Cell::Mac(host.mac),
                              Cell::Text(host.vendor), Cell::Text(host.netbiosName),
                              Cell::Text(host.hostName), Cell::Time(host.firstSeen),
                              Cell::Time(host.lastSeen), Cell::Number(host.missedScans),
                              Cell::Flag(host.gone), Cell::Flag(host.random),
                              Cell::Text(host.dhcpName), Cell::Text(host.vendorClass)});
        AddDiscovery(table.rows.back(), host.discovery);
    }
    return table;
}

std::vector<std::string> ChangesColumns() {
    return {"site",
            "at",
            "kind",
            "ip",
            "mac",
            "vendor",
            "netbios_name",
            "host_name",
            "old_ip",
            "old_mac",
            "old_netbios_name",
            "old_host_name",
            "answers",
            "mdns_name",
            "old_mdns_name"};
}

std::vector<Cell> ChangeRow(const history::ChangeRecord& record) {
    const history::Change& change = record.change;
    return {Cell::Text(record.site),
            Cell::Time(record.at),
            Cell::Text(std::string(history::ChangeKindName(change.kind))),
            Cell::Text(change.ip),
            Cell::Mac(change.mac),
            Cell::Text(change.vendor),
            Cell::Text(change.netbiosName),
            Cell::Text(change.hostName),
            Cell::Text(change.oldIp),
            Cell::Mac(change.oldMac),
            Cell::Text(change.oldNetbiosName),
            Cell::Text(change.oldHostName),
            Cell::Answers(change.answers),
            Cell::Text(change.mdnsName),
            Cell::Text(change.oldMdnsName)};
}

Table ChangesTable(const std::vector<history::ChangeRecord>& changes) {
    Table table{ChangesColumns(), {}};
    for (const history::ChangeRecord& record : changes) {
        table.rows.push_back(ChangeRow(record));
    }
    return table;
}

TableWriter ChangesWriter(QueryFormat format) {
    return TableWriter(ChangesColumns(), format);
}

Table SightingsTable(const std::vector<history::Sighting>& sightings) {
    // `scans` counts the sweeps that saw it, `heard` the records of the watch that heard it: a
    // sighting the watch alone made has no scans.
    Table table{{"site", "ip", "mac", "vendor", "netbios_name", "host_name", "first", "last",
                 "scans", "heard"},
                {}};
    table.columns.insert(table.columns.end(), kDiscoveryColumns.begin(), kDiscoveryColumns.end());
    for (const history::Sighting& sighting : sightings) {
        table.rows.push_back({Cell::Text(sighting.site), Cell::Text(sighting.ip),
                              Cell::Mac(sighting.mac), Cell::Text(sighting.vendor),
                              Cell::Text(sighting.netbiosName), Cell::Text(sighting.hostName),
                              Cell::Time(sighting.first), Cell::Time(sighting.last),
                              Cell::Number(sighting.scans), Cell::Number(sighting.heard)});
        AddDiscovery(table.rows.back(), sighting.discovery);
    }
    return table;
}

void NoteUnknownSite(const Context& context, history::InventoryStore& store,
                     const history::SiteScope& site) {
    std::vector<history::HostRecord> hosts;
    if (!site || !store.Hosts(site, hosts).ok() || !hosts.empty() ||
        !store.Hosts(std::nullopt, hosts).ok()) {
        return;
    }
    std::vector<std::string> known;
    for (const history::HostRecord& record : hosts) {
        const std::string name = PrintableUtf8(record.site);  // a writer may not have checked it
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            known.push_back(name);
        }
    }
    std::string sites;
    for (std::size_t i = 0; i < known.size() && i < kMostSitesNamed; ++i) {
        sites += (i == 0 ? "" : ", ") + known[i];
    }
    if (known.size() > kMostSitesNamed) {
        sites += ", ...";
    }
    context.Note(
        "the history knows no site " + *site +
        (known.empty() ? std::string(" (it knows no site yet)") : " (its sites: " + sites + ")"));
}

int WriteQueryOutput(const Context& context, const std::string& text) {
    if (!WriteOutput(text)) {
        return context.Fail(kExitUsage, "cannot write to standard output");
    }
    return kExitDone;
}

}  // namespace nodulex::ctl
