/*
 * Cuts a page's query down to the filters of the history namespace, which then decides: hosts by
 * site, state and text, changes by site, kind and text, whatever the sort order.
 */
#include "inventory/host_selection.h"

namespace nodulex::inventory {

history::HostFilter HostFilterOf(const PageQuery& query) {
    return {query.site, query.state, query.text};
}

history::ChangeFilter ChangeFilterOf(const PageQuery& query) {
    return {query.site, query.kind, query.text};
}

bool HostSelected(const history::HostRecord& host, const PageQuery& query) {
    return history::HostSelected(host, HostFilterOf(query));
}

bool ChangeSelected(const history::ChangeRecord& change, const PageQuery& query) {
    return history::ChangeSelected(change, ChangeFilterOf(query));
}

}  // namespace nodulex::inventory
