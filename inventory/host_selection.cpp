#include "inventory/host_selection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <tuple>

namespace nodulex::inventory {

namespace {

char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ContainsFolded(std::string_view field, std::string_view text) {
    return std::search(field.begin(), field.end(), text.begin(), text.end(),
                       [](char a, char b) { return Folded(a) == Folded(b); }) != field.end();
}

std::string Without(std::string_view text, char drop) {
    std::string kept;
    for (const char c : text) {
        if (c != drop) {
            kept += c;
        }
    }
    return kept;
}

std::weak_ordering CompareFolded(std::string_view a, std::string_view b) {
    const auto order = std::lexicographical_compare_three_way(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(Folded(x)) <=> static_cast<unsigned char>(Folded(y));
        });
    return order;
}

// Without case first, so that "North" and "north" sit together; then by bytes, so that two
// sites are never equal.
std::weak_ordering CompareSite(std::string_view a, std::string_view b) {
    if (const auto order = CompareFolded(a, b); order != 0) {
        return order;
    }
    return a <=> b;
}

// A dotted address by its numbers; what is none sorts after every address, by its text.
std::tuple<int, std::uint32_t> AddressKey(const std::string& ip) {
    in_addr parsed{};
    if (inet_pton(AF_INET, ip.c_str(), &parsed) == 1) {
        return {0, ntohl(parsed.s_addr)};
    }
    return {1, 0};
}

std::weak_ordering CompareAddress(const std::string& a, const std::string& b) {
    const auto order = AddressKey(a) <=> AddressKey(b);
    if (order != 0) {
        return order;
    }
    return a <=> b;
}

int StateRank(const history::HostState& host) {
    return (host.gone ? 2 : 0) + (host.random ? 1 : 0);
}

std::weak_ordering CompareColumn(const history::HostRecord& a, const history::HostRecord& b,
                                 HostColumn column) {
    const history::HostState& x = a.host;
    const history::HostState& y = b.host;
    switch (column) {
        case HostColumn::kSite:
            return CompareSite(a.site, b.site);
        case HostColumn::kAddress:
            return CompareAddress(x.ip, y.ip);
        case HostColumn::kMac:
            return CompareFolded(x.mac, y.mac);
        case HostColumn::kMaker:
            return CompareFolded(x.vendor, y.vendor);
        case HostColumn::kNetbiosName:
            return CompareFolded(x.netbiosName, y.netbiosName);
        case HostColumn::kHostName:
            return CompareFolded(ShownHostName(x), ShownHostName(y));
        case HostColumn::kFirstSeen:
            return x.firstSeen <=> y.firstSeen;
        case HostColumn::kLastSeen:
            return x.lastSeen <=> y.lastSeen;
        case HostColumn::kState:
            return StateRank(x) <=> StateRank(y);
        case HostColumn::kDhcpName:
            return CompareFolded(x.dhcpName, y.dhcpName);
        case HostColumn::kVendorClass:
            return CompareFolded(x.vendorClass, y.vendorClass);
        case HostColumn::kServices:
            return CompareFolded(ServicesText(x.discovery), ServicesText(y.discovery));
        case HostColumn::kIpv6:
            return CompareFolded(Ipv6Text(x.discovery), Ipv6Text(y.discovery));
    }
    return std::weak_ordering::equivalent;
}

// The order of hosts that the chosen column leaves equal: never equal for two hosts of a store,
// whose identity is unique within its site.
std::weak_ordering CompareTies(const history::HostRecord& a, const history::HostRecord& b) {
    if (const auto order = CompareSite(a.site, b.site); order != 0) {
        return order;
    }
    if (const auto order = CompareAddress(a.host.ip, b.host.ip); order != 0) {
        return order;
    }
    if (const auto order = a.host.mac <=> b.host.mac; order != 0) {
        return order;
    }
    return a.host.identity <=> b.host.identity;
}

bool AnyMatches(std::initializer_list<std::string_view> fields, std::string_view text) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](std::string_view field) { return TextMatches(field, text); });
}

bool InState(const history::HostState& host, StateFilter state) {
    switch (state) {
        case StateFilter::kAny:
            return true;
        case StateFilter::kPresent:
            return !host.gone;
        case StateFilter::kGone:
            return host.gone;
        case StateFilter::kRandom:
            return host.random;
    }
    return true;
}

std::weak_ordering CompareChangeColumn(const history::ChangeRecord& a,
                                       const history::ChangeRecord& b, ChangeColumn column) {
    const history::Change& x = a.change;
    const history::Change& y = b.change;
    switch (column) {
        case ChangeColumn::kTime:
            return a.at <=> b.at;
        case ChangeColumn::kSite:
            return CompareSite(a.site, b.site);
        case ChangeColumn::kKind:
            return CompareFolded(history::ChangeKindName(x.kind), history::ChangeKindName(y.kind));
        case ChangeColumn::kAddress:
            return CompareAddress(x.ip, y.ip);
        case ChangeColumn::kMac:
            return CompareFolded(x.mac, y.mac);
        case ChangeColumn::kMaker:
            return CompareFolded(x.vendor, y.vendor);
        case ChangeColumn::kNetbiosName:
            return CompareFolded(x.netbiosName, y.netbiosName);
        case ChangeColumn::kHostName:
            return CompareFolded(x.hostName.empty() ? x.mdnsName : x.hostName,
                                 y.hostName.empty() ? y.mdnsName : y.hostName);
        case ChangeColumn::kBefore:
            return CompareFolded(BeforeText(x), BeforeText(y));
    }
    return std::weak_ordering::equivalent;
}

}  // namespace

std::string BeforeText(const history::Change& change) {
    std::string before;
    const auto add = [&](std::string_view label, const std::string& value) {
        if (!value.empty()) {
            before += before.empty() ? "" : ", ";
            before += label;
            before += value;
        }
    };
    add("address ", change.oldIp);
    add("MAC ", change.oldMac);
    add("NetBIOS ", change.oldNetbiosName);
    add("name ", change.oldHostName);
    add("mDNS name ", change.oldMdnsName);
    return before;
}

void SortChanges(std::vector<history::ChangeRecord>& changes, ChangeColumn column,
                 SortOrder order) {
    if (column == ChangeColumn::kTime && order == SortOrder::kAscending) {
        // The store's own order: oldest first, each scan's as found.
        std::stable_sort(changes.begin(), changes.end(),
                         [](const history::ChangeRecord& a, const history::ChangeRecord& b) {
                             return a.at < b.at;
                         });
        return;
    }
    NewestFirst(changes);
    std::stable_sort(changes.begin(), changes.end(),
                     [&](const history::ChangeRecord& a, const history::ChangeRecord& b) {
                         const auto byColumn = CompareChangeColumn(a, b, column);
                         return order == SortOrder::kAscending ? byColumn < 0 : byColumn > 0;
                     });
}

std::string_view ShownHostName(const history::HostState& host) {
    return host.hostName.empty() ? host.discovery.mdnsName : host.hostName;
}

std::string ServicesText(const history::Discovery& discovery) {
    std::string text = discovery.kind;
    for (const history::Service& service : discovery.services) {
        text += text.empty() ? "" : (&service == &discovery.services.front() ? ": " : ", ");
        text += service.type;
        if (!service.instance.empty()) {
            text += " " + service.instance;
        }
    }
    return text;
}

std::string StateText(const history::HostState& host) {
    std::string state = host.gone ? "gone" : "present";
    if (host.random) {
        state += ", random MAC";
    }
    return state;
}

std::string Ipv6Text(const history::Discovery& discovery) {
    std::string text;
    for (const std::string& address : discovery.ipv6) {
        text += (text.empty() ? "" : " ") + address;
    }
    return text;
}

std::vector<std::string> SitesOf(const std::vector<history::HostRecord>& hosts) {
    std::vector<std::string> sites;
    for (const history::HostRecord& record : hosts) {
        sites.push_back(record.site);
    }
    std::sort(sites.begin(), sites.end(),
              [](const std::string& a, const std::string& b) { return CompareSite(a, b) < 0; });
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    return sites;
}

bool TextMatches(std::string_view field, std::string_view text, bool macField) {
    if (ContainsFolded(field, text)) {
        return true;
    }
    return macField && text.find(':') != std::string_view::npos &&
           ContainsFolded(Without(field, '-'), Without(text, ':'));
}

bool HostSelected(const history::HostRecord& record, const PageQuery& query) {
    if (query.site && record.site != *query.site) {
        return false;
    }
    if (!InState(record.host, query.state)) {
        return false;
    }
    const history::HostState& host = record.host;
    const history::Discovery& found = host.discovery;
    return TextMatches(host.mac, query.text, true) ||
           AnyMatches({host.ip, host.vendor, host.netbiosName, host.hostName, host.dhcpName,
                       host.vendorClass, found.mdnsName, ServicesText(found), Ipv6Text(found)},
                      query.text);
}

bool ChangeSelected(const history::ChangeRecord& record, const PageQuery& query) {
    if (query.site && record.site != *query.site) {
        return false;
    }
    if (query.kind && record.change.kind != *query.kind) {
        return false;
    }
    const history::Change& change = record.change;
    return TextMatches(change.mac, query.text, true) ||
           TextMatches(change.oldMac, query.text, true) ||
           AnyMatches(
               {change.ip, change.vendor, change.netbiosName, change.hostName, change.oldIp,
                change.oldNetbiosName, change.oldHostName, change.mdnsName, change.oldMdnsName},
               query.text);
}

void SortHosts(std::vector<history::HostRecord>& hosts, HostColumn column, SortOrder order) {
    std::sort(hosts.begin(), hosts.end(),
              [&](const history::HostRecord& a, const history::HostRecord& b) {
                  auto byColumn = CompareColumn(a, b, column);
                  if (order == SortOrder::kDescending) {
                      byColumn = 0 <=> byColumn;
                  }
                  if (byColumn != 0) {
                      return byColumn < 0;
                  }
                  return CompareTies(a, b) < 0;
              });
}

void NewestFirst(std::vector<history::ChangeRecord>& changes) {
    // The store gives them oldest first, each scan's in the order they were found: that order
    // stays within a scan.
    std::stable_sort(
        changes.begin(), changes.end(),
        [](const history::ChangeRecord& a, const history::ChangeRecord& b) { return a.at > b.at; });
}

}  // namespace nodulex::inventory
