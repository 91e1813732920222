/*
 * Decides which hosts and changes pass a filter, and orders them by one column. Filtering tests
 * site, state or kind first and then looks for the text in the record's fields, while ordering
 * goes from a column comparison to fixed tie-breakers that keep their direction when the column is
 * reversed. Both work on the same derived texts for services, IPv6 addresses and shown host name,
 * so what is searched agrees with what is sorted. No state is kept between calls. The host order
 * is complete in itself, but sorting a list of changes relies on receiving them in the store's
 * order.
 */
#include "history/page_selection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <tuple>

namespace nodulex::history {

namespace {

// Changes only A to Z, whatever the locale, so the bytes of a UTF-8 letter outside ASCII pass
// through untouched and are matched exactly.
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
            // Compared as unsigned, so that bytes from 0x80 up sort after ASCII on platforms where
            // char is signed too.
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
    // Everything that does not parse, an empty address included, shares this one key;
    // CompareAddress then separates them by their text.
    return {1, 0};
}

std::weak_ordering CompareAddress(const std::string& a, const std::string& b) {
    const auto order = AddressKey(a) <=> AddressKey(b);
    if (order != 0) {
        return order;
    }
    return a <=> b;
}

// Being gone weighs more than being random: 0 is present, 1 present with a random MAC, 2 gone, 3
// gone with a random MAC.
int StateRank(const HostState& host) {
    return (host.gone ? 2 : 0) + (host.random ? 1 : 0);
}

std::weak_ordering CompareColumn(const HostRecord& a, const HostRecord& b, HostColumn column) {
    const HostState& x = a.host;
    const HostState& y = b.host;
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
            // Both texts are built anew for each comparison; the temporaries last until the return
            // expression is done, so the views CompareFolded takes of them stay valid.
            return CompareFolded(ServicesText(x.discovery), ServicesText(y.discovery));
        case HostColumn::kIpv6:
            return CompareFolded(Ipv6Text(x.discovery), Ipv6Text(y.discovery));
    }
    // Each column returns above, so only a value outside the enumeration gets here; the hosts then
    // count as equal and CompareTies orders them.
    return std::weak_ordering::equivalent;
}

// The order of hosts that the chosen column leaves equal: never equal for two hosts of a store,
// whose identity is unique within its site.
std::weak_ordering CompareTies(const HostRecord& a, const HostRecord& b) {
    if (const auto order = CompareSite(a.site, b.site); order != 0) {
        return order;
    }
    if (const auto order = CompareAddress(a.host.ip, b.host.ip); order != 0) {
        return order;
    }
    // By exact bytes, unlike the MAC column, so MACs that differ only in case are still told apart
    // here.
    if (const auto order = a.host.mac <=> b.host.mac; order != 0) {
        return order;
    }
    return a.host.identity <=> b.host.identity;
}

bool AnyMatches(std::initializer_list<std::string_view> fields, std::string_view text) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](std::string_view field) { return TextMatches(field, text); });
}

bool InState(const HostState& host, StateFilter state) {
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

std::weak_ordering CompareChangeColumn(const ChangeRecord& a, const ChangeRecord& b,
                                       ChangeColumn column) {
    const Change& x = a.change;
    const Change& y = b.change;
    switch (column) {
        case ChangeColumn::kTime:
            return a.at <=> b.at;
        case ChangeColumn::kSite:
            return CompareSite(a.site, b.site);
        case ChangeColumn::kKind:
            // Sorts by the name of the kind, not by its place in the enumeration.
            return CompareFolded(ChangeKindName(x.kind), ChangeKindName(y.kind));
        case ChangeColumn::kAddress:
            return CompareAddress(x.ip, y.ip);
        case ChangeColumn::kMac:
            return CompareFolded(x.mac, y.mac);
        case ChangeColumn::kMaker:
            return CompareFolded(x.vendor, y.vendor);
        case ChangeColumn::kNetbiosName:
            return CompareFolded(x.netbiosName, y.netbiosName);
        case ChangeColumn::kHostName:
            // The mDNS name stands in for a missing host name, as ShownHostName does for hosts.
            return CompareFolded(x.hostName.empty() ? x.mdnsName : x.hostName,
                                 y.hostName.empty() ? y.mdnsName : y.hostName);
        case ChangeColumn::kBefore:
            return CompareFolded(BeforeText(x), BeforeText(y));
    }
    return std::weak_ordering::equivalent;
}

}  // namespace

std::string BeforeText(const Change& change) {
    std::string before;
    // Adds a labelled part only when there is an old value, and a separator only when something
    // precedes it, so a change with nothing before yields an empty text.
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

std::weak_ordering CompareChanges(const ChangeRecord& a, const ChangeRecord& b, ChangeColumn column,
                                  SortOrder order) {
    // Only time upwards skips this branch, because its ties on time go oldest first. Time
    // downwards needs no column comparison: the newest-first step below already gives it.
    if (column != ChangeColumn::kTime || order != SortOrder::kAscending) {
        auto byColumn = column == ChangeColumn::kTime ? std::weak_ordering::equivalent
                                                      : CompareChangeColumn(a, b, column);
        if (order == SortOrder::kDescending) {
            // Swapping the sides turns less into greater and leaves equal as it is, so only the
            // column is reversed and not the tie-breakers below.
            byColumn = 0 <=> byColumn;
        }
        if (byColumn != 0) {
            return byColumn;
        }
        // Newest first.
        if (const auto time = b.at <=> a.at; time != 0) {
            return time;
        }
        // Ids go upwards even when time goes down: changes 1 and 2 at time 5 and change 3 at time
        // 9 come out as 3, 1, 2.
        return a.id <=> b.id;
    }
    if (const auto time = a.at <=> b.at; time != 0) {
        return time;
    }
    return a.id <=> b.id;
}

// Does not look at ids: the order within a scan comes from the incoming order, which the stable
// sorts preserve. Changes given in another order would come out differently from CompareChanges.
void SortChanges(std::vector<ChangeRecord>& changes, ChangeColumn column, SortOrder order) {
    if (column == ChangeColumn::kTime && order == SortOrder::kAscending) {
        // The store's own order: oldest first, each scan's as found.
        std::stable_sort(changes.begin(), changes.end(),
                         [](const ChangeRecord& a, const ChangeRecord& b) { return a.at < b.at; });
        return;
    }
    // This pass must come first: the stable sort by column then leaves changes with equal values
    // newest first.
    NewestFirst(changes);
    std::stable_sort(changes.begin(), changes.end(),
                     [&](const ChangeRecord& a, const ChangeRecord& b) {
                         const auto byColumn = CompareChangeColumn(a, b, column);
                         // Descending asks for greater instead of reversing the sorted list, which
                         // would also turn the ties round.
                         return order == SortOrder::kAscending ? byColumn < 0 : byColumn > 0;
                     });
}

// The result is a view into the host's own text, so the host must outlive it.
std::string_view ShownHostName(const HostState& host) {
    return host.hostName.empty() ? host.discovery.mdnsName : host.hostName;
}

std::string ServicesText(const Discovery& discovery) {
    std::string text = discovery.kind;
    for (const Service& service : discovery.services) {
        // The first service is recognised by its address, which works because the loop takes
        // references. It follows the kind after a colon, or starts the text when there is no kind;
        // later ones follow a comma.
        text += text.empty() ? "" : (&service == &discovery.services.front() ? ": " : ", ");
        text += service.type;
        if (!service.instance.empty()) {
            text += " " + service.instance;
        }
    }
    return text;
}

std::string StateText(const HostState& host) {
    std::string state = host.gone ? "gone" : "present";
    if (host.random) {
        state += ", random MAC";
    }
    return state;
}

std::string Ipv6Text(const Discovery& discovery) {
    std::string text;
    for (const std::string& address : discovery.ipv6) {
        text += (text.empty() ? "" : " ") + address;
    }
    return text;
}

std::vector<std::string> SitesOf(const std::vector<HostRecord>& hosts) {
    std::vector<std::string> sites;
    for (const HostRecord& record : hosts) {
        sites.push_back(record.site);
    }
    // The list holds one entry per host up to here; SortSites also removes the repeats.
    SortSites(sites);
    return sites;
}

void SortSites(std::vector<std::string>& sites) {
    std::sort(sites.begin(), sites.end(),
              [](const std::string& a, const std::string& b) { return CompareSite(a, b) < 0; });
    // unique drops only neighbours, and CompareSite puts identical names side by side. "North" and
    // "north" differ in bytes, so both stay.
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
}

bool TextMatches(std::string_view field, std::string_view text, bool macField) {
    if (ContainsFolded(field, text)) {
        return true;
    }
    // Drops the colons from the text and the dashes from the field: "00:1B:21" becomes "001B21",
    // which is found in "001b21aabbcc", made from "001b-21aa-bbcc". Without a colon the dashes
    // count, so "1b21" does not find that MAC.
    return macField && text.find(':') != std::string_view::npos &&
           ContainsFolded(Without(field, '-'), Without(text, ':'));
}

bool HostSelected(const HostRecord& record, const HostFilter& query) {
    // The site must match byte for byte; case is ignored only when sorting and in the text search.
    if (query.site && record.site != *query.site) {
        return false;
    }
    if (!InState(record.host, query.state)) {
        return false;
    }
    const HostState& host = record.host;
    const Discovery& found = host.discovery;
    // The MAC is tested apart from the rest because only it may match a text written with colons.
    // Services and IPv6 addresses are searched as joined texts, so a search may run across a
    // separator, as "printer: _ipp" does.
    return TextMatches(host.mac, query.text, true) ||
           AnyMatches({host.ip, host.vendor, host.netbiosName, host.hostName, host.dhcpName,
                       host.vendorClass, found.mdnsName, ServicesText(found), Ipv6Text(found)},
                      query.text);
}

bool ChangeSelected(const ChangeRecord& record, const ChangeFilter& query) {
    if (query.site && record.site != *query.site) {
        return false;
    }
    // An absent kind lets each change through; a given one must be equal.
    if (query.kind && record.change.kind != *query.kind) {
        return false;
    }
    const Change& change = record.change;
    // The old MAC gets the same treatment of colons, so a change is found by either of its MACs.
    return TextMatches(change.mac, query.text, true) ||
           TextMatches(change.oldMac, query.text, true) ||
           AnyMatches(
               {change.ip, change.vendor, change.netbiosName, change.hostName, change.oldIp,
                change.oldNetbiosName, change.oldHostName, change.mdnsName, change.oldMdnsName},
               query.text);
}

std::weak_ordering CompareHosts(const HostRecord& a, const HostRecord& b, HostColumn column,
                                SortOrder order) {
    auto byColumn = CompareColumn(a, b, column);
    if (order == SortOrder::kDescending) {
        // Reverses the column alone; CompareTies below runs upwards in both directions.
        byColumn = 0 <=> byColumn;
    }
    if (byColumn != 0) {
        return byColumn;
    }
    return CompareTies(a, b);
}

void SortHosts(std::vector<HostRecord>& hosts, HostColumn column, SortOrder order) {
    // An unstable sort is enough, since CompareTies leaves no two hosts of a store equal.
    std::sort(hosts.begin(), hosts.end(), [&](const HostRecord& a, const HostRecord& b) {
        return CompareHosts(a, b, column, order) < 0;
    });
}

// Compares times only, so the changes must come in the store's order for those of one scan to end
// up in it.
void NewestFirst(std::vector<ChangeRecord>& changes) {
    // The store gives them oldest first, each scan's in the order they were found: that order
    // stays within a scan.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const ChangeRecord& a, const ChangeRecord& b) { return a.at > b.at; });
}

}  // namespace nodulex::history
