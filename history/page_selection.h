// Which hosts and changes the inventory page shows, and in which order: the site, state, kind and
// text filters and the sort by a column. The stores push what they can of it into their queries;
// these functions are the rule they keep to, and decide what a query cannot.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_types.h"

namespace nodulex::history {

// The columns of the hosts table (the page sets their order; State stands beside Address).
enum class HostColumn {
    kSite,
    kAddress,
    kMac,
    kMaker,
    kNetbiosName,
    kHostName,
    kFirstSeen,
    kLastSeen,
    kState,
    // What the host's last DHCP request said of it (heard by the daemon's watch); last, so that
    // the columns before keep their places.
    kDhcpName,
    kVendorClass,
    // The kind and services DNS-SD told of it, and its IPv6 addresses.
    kServices,
    kIpv6
};
enum class SortOrder { kAscending, kDescending };
// The columns of the changes table, in their order on the page.
enum class ChangeColumn {
    kTime,
    kSite,
    kKind,
    kAddress,
    kMac,
    kMaker,
    kNetbiosName,
    kHostName,
    kBefore
};
// Which hosts the state filter keeps: every one, the present, the gone, or those whose MAC is
// randomised (present or gone).
enum class StateFilter { kAny, kPresent, kGone, kRandom };

struct HostFilter {
    std::optional<std::string> site;  // every site when absent
    StateFilter state = StateFilter::kAny;
    std::string text;  // "" matches every host
};

struct ChangeFilter {
    std::optional<std::string> site;
    std::optional<ChangeKind> kind;  // every kind when absent
    std::string text;
};

// The sites that `hosts` belong to, each once, in the order the site column sorts them: ASCII
// letters without case, then by bytes.
std::vector<std::string> SitesOf(const std::vector<HostRecord>& hosts);
// The same order for sites given one by one.
void SortSites(std::vector<std::string>& sites);

// Whether `text` occurs in `field`, ASCII letters compared without case. A `text` with a ':'
// is also looked for as a MAC written with colons ("00:1B:21" finds "001b-21..."). An empty
// `text` occurs everywhere.
bool TextMatches(std::string_view field, std::string_view text, bool macField = false);

// The name the host-name column shows: the host name, else the multicast DNS name.
std::string_view ShownHostName(const HostState& host);
// The services column's text: the kind, then each service's type and instance
// ("printer: _ipp._tcp Printer 2F, _http._tcp"); "" for none.
std::string ServicesText(const Discovery& discovery);
// The state column's text: "present" or "gone", then ", random MAC" for a randomised one.
std::string StateText(const HostState& host);
// The IPv6 addresses, separated by spaces.
std::string Ipv6Text(const Discovery& discovery);

// Whether the host belongs to the filter's site, is in its state and holds its text in its
// address, MAC, maker, NetBIOS name, host name, DHCP name, vendor class, mDNS name, services,
// kind or IPv6 addresses.
bool HostSelected(const HostRecord& host, const HostFilter& filter);
// The same for a change (of the filter's kind), in what it saw and in what it was before.
bool ChangeSelected(const ChangeRecord& change, const ChangeFilter& filter);

// The order SortHosts puts hosts in: by `column` in `order`; hosts equal there stay in one
// order whichever way: by site, address (by its numbers), MAC and identity, upwards. Addresses
// sort by their numbers, texts by their bytes with ASCII letters compared without case, times as
// times; the state column puts present hosts first, then randomised MACs, then gone ones; the
// host-name column sorts by the name it shows, the services and IPv6 columns by their text.
std::weak_ordering CompareHosts(const HostRecord& a, const HostRecord& b, HostColumn column,
                                SortOrder order);
void SortHosts(std::vector<HostRecord>& hosts, HostColumn column, SortOrder order);

// The newest first; changes of one time (one scan's) in the store's order.
void NewestFirst(std::vector<ChangeRecord>& changes);

// The before column's text of a change: what its host was before, where its kind has a before
// ("address 10.0.0.7, name old.example").
std::string BeforeText(const Change& change);

// The order SortChanges puts changes in, for changes that carry their ids (the store's order):
// by `column` in `order`; changes equal there newest first, each scan's in the store's order. By
// time upwards: oldest first.
std::weak_ordering CompareChanges(const ChangeRecord& a, const ChangeRecord& b, ChangeColumn column,
                                  SortOrder order);
// Sorts the changes (given in the store's order) by `column` in `order`, as CompareChanges.
void SortChanges(std::vector<ChangeRecord>& changes, ChangeColumn column, SortOrder order);

}  // namespace nodulex::history
