// The columns of the statements of history/schema.h as values, for every store: `Row` is a
// store's current row with Text(column) and Int(column).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "history/inventory_store.h"
#include "history/inventory_types.h"
#include "history/schema.h"

namespace nodulex::history {

// The MACs that answered in a conflict as one text: "mac vendor", one a line.
inline std::string AnswersText(const std::vector<Answer>& answers) {
    std::string text;
    for (const Answer& answer : answers) {
        std::string vendor = answer.vendor;
        std::replace(vendor.begin(), vendor.end(), '\n', ' ');
        text += (text.empty() ? "" : "\n") + answer.mac + " " + vendor;
    }
    return text;
}

inline std::vector<Answer> AnswersFromText(const std::string& text) {
    std::vector<Answer> answers;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        const std::size_t space = line.find(' ');
        answers.push_back(space == std::string::npos
                              ? Answer{line, ""}
                              : Answer{line.substr(0, space), line.substr(space + 1)});
        at = end + 1;
    }
    return answers;
}

// MAC or IPv6 address texts as one text, separated by spaces.
inline std::string WordsText(const std::vector<std::string>& macs) {
    std::string text;
    for (const std::string& mac : macs) {
        text += (text.empty() ? "" : " ") + mac;
    }
    return text;
}

inline std::vector<std::string> WordsFromText(const std::string& text) {
    std::vector<std::string> macs;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        end = end == std::string::npos ? text.size() : end;
        if (end > at) {
            macs.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return macs;
}

// The services a host announces as one text: "type instance", one a line. A service type has
// no space (letters, digits, '-', '_', '.'); a line end in either stands as a space.
inline std::string ServicesText(const std::vector<Service>& services) {
    std::string text;
    for (const Service& service : services) {
        std::string type = service.type;
        std::string instance = service.instance;
        std::replace(type.begin(), type.end(), ' ', '_');
        std::replace(type.begin(), type.end(), '\n', '_');
        std::replace(instance.begin(), instance.end(), '\n', ' ');
        text += (text.empty() ? "" : "\n") + type + " " + instance;
    }
    return text;
}

inline std::vector<Service> ServicesFromText(const std::string& text) {
    std::vector<Service> services;
    for (const Answer& line : AnswersFromText(text)) {  // the same form: "word rest", a line each
        services.push_back({line.mac, line.vendor});
    }
    return services;
}

// The columns of a Discovery from `first` on: mDNS name, services, device kind, IPv6 addresses.
template <typename Row>
Discovery DiscoveryColumns(const Row& row, int first) {
    return {row.Text(first), ServicesFromText(row.Text(first + 1)), row.Text(first + 2),
            WordsFromText(row.Text(first + 3))};
}

// What a scan could not look at: "eth1: no carrier; ping: ...", empty when it looked everywhere.
inline std::string UnlookedText(const std::vector<SweptArea>& areas) {
    std::string text;
    for (const SweptArea& area : areas) {
        if (!area.failure.empty()) {
            text += (text.empty() ? "" : "; ") + area.where + ": " + area.failure;
        }
    }
    return text;
}

// The columns of a host row from `first` on: key, mac, ip, vendor, NetBIOS name, host name,
// first seen, last seen, missed scans, gone, random, DHCP name, vendor class, then those of
// DiscoveryColumns.
template <typename Row>
HostState HostColumns(const Row& row, int first) {
    HostState host;
    host.identity = row.Text(first);
    host.mac = row.Text(first + 1);
    host.ip = row.Text(first + 2);
    host.vendor = row.Text(first + 3);
    host.netbiosName = row.Text(first + 4);
    host.hostName = row.Text(first + 5);
    host.firstSeen = row.Int(first + 6);
    host.lastSeen = row.Int(first + 7);
    host.missedScans = static_cast<int>(row.Int(first + 8));
    host.gone = row.Int(first + 9) != 0;
    host.random = row.Int(first + 10) != 0;
    host.dhcpName = row.Text(first + 11);
    host.vendorClass = row.Text(first + 12);
    host.discovery = DiscoveryColumns(row, first + 13);
    return host;
}

// Where the queries that give a change's id put it: after the columns ChangeColumns reads.
inline constexpr int kChangeIdColumn = 16;

// site, seen at, kind, key, mac, ip, vendor, names, old mac, old ip, old names, answers, mDNS
// name, old mDNS name;
// std::nullopt for a kind of a newer program.
template <typename Row>
std::optional<ChangeRecord> ChangeColumns(const Row& row) {
    const std::optional<ChangeKind> kind = ChangeKindFromName(row.Text(2));
    if (!kind) {
        return std::nullopt;
    }
    ChangeRecord record;
    record.site = row.Text(0);
    record.at = row.Int(1);
    Change& c = record.change;
    c.kind = *kind;
    c.identity = row.Text(3);
    c.mac = row.Text(4);
    c.ip = row.Text(5);
    c.vendor = row.Text(6);
    c.netbiosName = row.Text(7);
    c.hostName = row.Text(8);
    c.oldMac = row.Text(9);
    c.oldIp = row.Text(10);
    c.oldNetbiosName = row.Text(11);
    c.oldHostName = row.Text(12);
    c.answers = AnswersFromText(row.Text(13));
    c.mdnsName = row.Text(14);
    c.oldMdnsName = row.Text(15);
    return record;
}

// A change of a query that gives its id (kChangeIdColumn) appended to `changes`, unless it is of
// a newer program's kind; its id either way, so that a reader moves past it.
// The same handed to `each`.
template <typename Row, typename Each>
std::int64_t HandRecordedChange(const Row& row, const Each& each) {
    const std::int64_t id = row.Int(kChangeIdColumn);
    if (auto record = ChangeColumns(row)) {
        record->id = id;
        each(std::move(*record));
    }
    return id;
}

template <typename Row>
std::int64_t AppendRecordedChange(const Row& row, std::vector<ChangeRecord>& changes) {
    return HandRecordedChange(row,
                              [&](ChangeRecord&& record) { changes.push_back(std::move(record)); });
}

// ip, mac, since, conflict, former mac, steady scans.
template <typename Row>
std::pair<std::string, AddressState> AddressColumns(const Row& row) {
    return {row.Text(0),
            {row.Text(1), row.Int(2), WordsFromText(row.Text(3)), row.Text(4),
             static_cast<int>(row.Int(5))}};
}

// site, started, ended, rows, unlooked, clock stepped, kind.
template <typename Row>
ScanSummary ScanSummaryColumns(const Row& row) {
    return {row.Text(0),
            row.Int(1),
            row.Int(2),
            row.Int(3),
            row.Text(4),
            row.Int(5) != 0,
            row.Text(6) == kWatchKind};
}

// The counts of kSelectSiteCounts: hosts, present, gone, fresh, random.
template <typename Row>
void SiteCountColumns(const Row& row, SiteSummary& summary) {
    summary.hosts = row.Int(0);
    summary.present = row.Int(1);
    summary.gone = row.Int(2);
    summary.fresh = row.Int(3);
    summary.random = row.Int(4);
}

// A row of kSelectChangesPerDay added to `summary`, unless of a newer program's kind.
template <typename Row>
void AddDayCount(const Row& row, SiteSummary& summary) {
    if (const std::optional<ChangeKind> kind = ChangeKindFromName(row.Text(1))) {
        summary.days.push_back({row.Int(0), *kind, row.Int(2)});
    }
}

// The days in order, whatever order the database grouped them in.
inline void SortDayCounts(SiteSummary& summary) {
    std::sort(summary.days.begin(), summary.days.end(), [](const auto& a, const auto& b) {
        return std::tie(a.day, a.kind) < std::tie(b.day, b.kind);
    });
}

// site, ip, mac, vendor, names, first seen, last seen, times seen, times heard, then those of
// DiscoveryColumns.
template <typename Row>
Sighting SightingColumns(const Row& row) {
    return {row.Text(0),
            row.Text(1),
            row.Text(2),
            row.Text(3),
            row.Text(4),
            row.Text(5),
            row.Int(6),
            row.Int(7),
            row.Int(8),
            row.Int(9),
            DiscoveryColumns(row, 10)};
}

// row index, section, ip, mac, vendor, NetBIOS name, host name.
template <typename Row>
ScanRow ScanRowColumns(const Row& row) {
    ScanRow r;
    r.rowNumber = static_cast<int>(row.Int(0));
    r.section = static_cast<int>(row.Int(1));
    r.ip = row.Text(2);
    r.mac = row.Text(3);
    r.vendor = row.Text(4);
    r.netbiosName = row.Text(5);
    r.hostName = row.Text(6);
    return r;
}

// Whether a stored scan's rows, by row number, are those of `rows`.
inline bool SameRows(std::vector<ScanRow> stored, std::vector<ScanRow> rows) {
    const auto fields = [](const ScanRow& r) {
        return std::tie(r.rowNumber, r.section, r.ip, r.mac, r.vendor, r.netbiosName, r.hostName);
    };
    const auto byNumber = [](const ScanRow& a, const ScanRow& b) {
        return a.rowNumber < b.rowNumber;
    };
    std::sort(stored.begin(), stored.end(), byNumber);
    std::sort(rows.begin(), rows.end(), byNumber);
    return std::equal(stored.begin(), stored.end(), rows.begin(), rows.end(),
                      [&](const ScanRow& a, const ScanRow& b) { return fields(a) == fields(b); });
}

}  // namespace nodulex::history
