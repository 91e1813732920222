// The inventory page itself: the filter form, the hosts of every site (or of one) as a table
// whose column headings sort it, and the changes found since a time, newest first. Works
// without scripts: every choice is a link or a form sent with GET.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "history/inventory_types.h"
#include "inventory/page_query.h"

namespace nodulex::inventory {

struct PageContent {
    std::string title;
    std::string database;  // the database's name for the page: no folder, no server, no password
    history::Seconds now = 0;
    std::vector<std::string> sites;              // every site of the database, for the site filter
    std::size_t allHosts = 0;                    // hosts in the database
    std::vector<history::HostRecord> hosts;      // those the query selects, in the page's order
    std::vector<history::ChangeRecord> changes;  // those the query selects, newest first
    std::vector<std::string> notes;              // said above the tables
    // How many the query selects, when `hosts` and `changes` hold only the first of them (as
    // many as the page shows); std::nullopt: every one selected is there.
    std::optional<std::size_t> hostsSelected;
    std::optional<std::size_t> changesSelected;
};

std::size_t HostsSelected(const PageContent& content);
std::size_t ChangesSelected(const PageContent& content);

// The whole HTML document. Shows at most kMaxHostsShown hosts and kMaxChangesShown changes,
// and says so when there are more.
std::string InventoryPage(const PageQuery& query, const PageContent& content);

}  // namespace nodulex::inventory
