// Which hosts and changes a page shows, and in which order: the site and text filters and the
// sort by a column, over what the store gave back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_types.h"
#include "inventory/page_query.h"

namespace nodulex::inventory {

// The sites that `hosts` belong to, each once, in the order the site column sorts them: ASCII
// letters without case, then by bytes.
std::vector<std::string> SitesOf(const std::vector<history::HostRecord>& hosts);

// Whether `text` occurs in `field`, ASCII letters compared without case. A `text` with a ':'
// is also looked for as a MAC written with colons ("00:1B:21" finds "001b-21..."). An empty
// `text` occurs everywhere.
bool TextMatches(std::string_view field, std::string_view text, bool macField = false);

// The name the host-name column shows: the host name, else the multicast DNS name.
std::string_view ShownHostName(const history::HostState& host);
// The services column's text: the kind, then each service's type and instance
// ("printer: _ipp._tcp Printer 2F, _http._tcp"); "" for none.
std::string ServicesText(const history::Discovery& discovery);
// The state column's text: "present" or "gone", then ", random MAC" for a randomised one.
std::string StateText(const history::HostState& host);
// The IPv6 addresses, separated by spaces.
std::string Ipv6Text(const history::Discovery& discovery);

// Whether the host belongs to the query's site, is in its state and holds its text in its address,
// MAC, maker, NetBIOS name, host name, DHCP name, vendor class, mDNS name, services, kind or IPv6
// addresses.
bool HostSelected(const history::HostRecord& host, const PageQuery& query);
// The same for a change (of the query's kind), in what it saw and in what it was before.
bool ChangeSelected(const history::ChangeRecord& change, const PageQuery& query);

// Sorts by `column` in `order`; hosts equal there stay in one order whichever way: by site,
// address (by its numbers), MAC and identity, upwards. Addresses sort by their numbers, texts by
// their bytes with ASCII letters compared without case, times as times; the state column puts
// present hosts first, then randomised MACs, then gone ones; the host-name column sorts by the
// name it shows, the services and IPv6 columns by their text.
void SortHosts(std::vector<history::HostRecord>& hosts, HostColumn column, SortOrder order);

// The newest first; changes of one time (one scan's) in the store's order.
void NewestFirst(std::vector<history::ChangeRecord>& changes);

// The before column's text of a change: what its host was before, where its kind has a before
// ("address 10.0.0.7, name old.example").
std::string BeforeText(const history::Change& change);

// Sorts the changes by `column` in `order`, the texts as the hosts' are; changes equal there
// stay newest first, each scan's in the store's order. By time upwards: oldest first.
void SortChanges(std::vector<history::ChangeRecord>& changes, ChangeColumn column, SortOrder order);

}  // namespace nodulex::inventory
