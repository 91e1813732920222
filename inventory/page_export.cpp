#include "inventory/page_export.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "common/result_model.h"
#include "history/query_terms.h"
#include "inventory/host_selection.h"
#include "inventory/page_limits.h"

namespace nodulex::inventory {

namespace {

constexpr char kCsvType[] = "text/csv; charset=utf-8";
constexpr char kJsonType[] = "application/json";
constexpr char kCsvLineEnd[] = "\r\n";

constexpr std::array<std::string_view, 14> kHostFields = {
    "site",         "ip",           "state",     "mac",        "maker",
    "netbios_name", "host_name",    "mdns_name", "first_seen", "last_seen",
    "dhcp_name",    "vendor_class", "services",  "ipv6"};
constexpr std::array<std::string_view, 10> kChangeFields = {
    "time",  "site",         "change",    "ip",        "mac",
    "maker", "netbios_name", "host_name", "mdns_name", "before"};

// One row's texts in the order of its fields; the IPv6 addresses, a list, come apart.
struct Row {
    std::vector<std::string> texts;
    std::vector<std::string> ipv6;
};

Row HostRow(const history::HostRecord& record) {
    const history::HostState& host = record.host;
    return {{record.site, host.ip, StateText(host), host.mac, host.vendor, host.netbiosName,
             host.hostName, host.discovery.mdnsName, history::IsoUtc(host.firstSeen),
             history::IsoUtc(host.lastSeen), host.dhcpName, host.vendorClass,
             ServicesText(host.discovery), Ipv6Text(host.discovery)},
            host.discovery.ipv6};
}

Row ChangeRow(const history::ChangeRecord& record) {
    const history::Change& change = record.change;
    return {
        {history::IsoUtc(record.at), record.site, std::string(history::ChangeKindName(change.kind)),
         change.ip, change.mac, change.vendor, change.netbiosName, change.hostName, change.mdnsName,
         BeforeText(change)},
        {}};
}

template <typename Record>
std::vector<Row> Rows(const std::vector<Record>& records, std::size_t bound,
                      Row (*make)(const Record&)) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < std::min(records.size(), bound); ++i) {
        rows.push_back(make(records[i]));
    }
    return rows;
}

template <std::size_t kFields>
std::string Csv(const std::array<std::string_view, kFields>& fields, const std::vector<Row>& rows) {
    std::string out;
    const auto line = [&](const auto& texts) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            out += (i == 0 ? "" : ",") + CsvField(texts[i]);
        }
        out += kCsvLineEnd;
    };
    line(fields);
    for (const Row& row : rows) {
        line(row.texts);
    }
    return out;
}

template <std::size_t kFields>
std::string JsonArray(const std::array<std::string_view, kFields>& fields,
                      const std::vector<Row>& rows) {
    std::string out = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += r == 0 ? "\n    {" : ",\n    {";
        for (std::size_t i = 0; i < kFields; ++i) {
            out += (i == 0 ? "" : ", ") + JsonString(fields[i]) + ": ";
            if (fields[i] == "ipv6") {
                out += "[";
                for (const std::string& address : rows[r].ipv6) {
                    out += (&address == &rows[r].ipv6.front() ? "" : ", ") + JsonString(address);
                }
                out += "]";
            } else {
                out += JsonStringOrNull(rows[r].texts[i]);
            }
        }
        out += "}";
    }
    return out + (rows.empty() ? "]" : "\n  ]");
}

// The time of the page without its separators: "20250615T150640Z".
std::string FileTime(history::Seconds now) {
    std::string time = history::IsoUtc(now);
    std::erase_if(time, [](char c) { return c == '-' || c == ':'; });
    return time;
}

}  // namespace

ExportFile ExportRows(const PageQuery& query, const PageContent& content) {
    const std::string time = FileTime(content.now);
    if (query.format == PageFormat::kCsv && query.table == ExportTable::kChanges) {
        return {kCsvType, "nodulex-changes-" + time + ".csv",
                Csv(kChangeFields,
                    Rows<history::ChangeRecord>(content.changes, kMaxChangesShown, ChangeRow))};
    }
    const std::vector<Row> hosts =
        Rows<history::HostRecord>(content.hosts, kMaxHostsShown, HostRow);
    if (query.format == PageFormat::kCsv) {
        return {kCsvType, "nodulex-hosts-" + time + ".csv", Csv(kHostFields, hosts)};
    }
    const std::vector<Row> changes =
        Rows<history::ChangeRecord>(content.changes, kMaxChangesShown, ChangeRow);
    std::string body = "{\n  \"hosts_total\": " + std::to_string(HostsSelected(content)) +
                       ",\n  \"changes_total\": " + std::to_string(ChangesSelected(content)) +
                       ",\n  \"hosts\": " + JsonArray(kHostFields, hosts) +
                       ",\n  \"changes\": " + JsonArray(kChangeFields, changes) + "\n}\n";
    return {kJsonType, "nodulex-inventory-" + time + ".json", std::move(body)};
}

}  // namespace nodulex::inventory
