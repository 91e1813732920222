// Which hosts and changes a page shows, and in which order: the rule of history/page_selection.h,
// for a page's query.
#pragma once

#include "history/inventory_types.h"
#include "history/page_selection.h"
#include "inventory/page_query.h"

namespace nodulex::inventory {

using history::BeforeText;
using history::Ipv6Text;
using history::NewestFirst;
using history::ServicesText;
using history::ShownHostName;
using history::SitesOf;
using history::SortChanges;
using history::SortHosts;
using history::StateText;
using history::TextMatches;

history::HostFilter HostFilterOf(const PageQuery& query);
history::ChangeFilter ChangeFilterOf(const PageQuery& query);

bool HostSelected(const history::HostRecord& host, const PageQuery& query);
bool ChangeSelected(const history::ChangeRecord& change, const PageQuery& query);

}  // namespace nodulex::inventory
