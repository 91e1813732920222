// What one request of the inventory page asks for, read from its query string: which site,
// which text to look for, how to sort the hosts and since when to list the changes. Every
// parameter is bounded and checked; one that fails its check is left at its default, and the
// page says so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_types.h"
#include "history/page_selection.h"

namespace nodulex::inventory {

using history::ChangeColumn;
using history::HostColumn;
using history::SortOrder;
using history::StateFilter;
// The page itself, or what it shows as a file to take away.
enum class PageFormat { kHtml, kCsv, kJson };
// The table a CSV file holds (a JSON file holds both).
enum class ExportTable { kHosts, kChanges };

// The parameter names of the query string.
inline constexpr char kSiteParameter[] = "site";
inline constexpr char kTextParameter[] = "text";
inline constexpr char kSortParameter[] = "sort";
inline constexpr char kOrderParameter[] = "order";
inline constexpr char kSinceParameter[] = "since";
inline constexpr char kStateParameter[] = "state";
inline constexpr char kKindParameter[] = "kind";
inline constexpr char kChangeSortParameter[] = "csort";
inline constexpr char kChangeOrderParameter[] = "corder";
inline constexpr char kFormatParameter[] = "format";
inline constexpr char kTableParameter[] = "table";

// Without a "since": the changes of the last week.
inline constexpr char kDefaultSince[] = "7d";

struct PageQuery {
    std::optional<std::string> site;  // every site when absent
    std::string text;                 // "" matches every host
    HostColumn sort = HostColumn::kSite;
    SortOrder order = SortOrder::kAscending;
    std::string since = kDefaultSince;  // as given
    history::Seconds sinceTime = 0;     // what `since` stands for
    StateFilter state = StateFilter::kAny;
    std::optional<history::ChangeKind> kind;  // every kind of change when absent
    ChangeColumn changeSort = ChangeColumn::kTime;
    SortOrder changeOrder = SortOrder::kDescending;  // newest first
    PageFormat format = PageFormat::kHtml;
    ExportTable table = ExportTable::kHosts;

    bool operator==(const PageQuery&) const = default;
};

struct QueryOutcome {
    PageQuery query;
    // One line for the reader per parameter that was left at its default.
    std::vector<std::string> notes;
    // The query string is longer than kMaxQueryString: none of it was read.
    bool tooLong = false;
};

// Reads `queryString` (QUERY_STRING, undecoded). Of a parameter given twice, the first counts;
// unknown parameters are ignored. `now` is what relative times count back from.
QueryOutcome ParsePageQuery(std::string_view queryString, history::Seconds now);

// "site", "ip", "mac", "maker", "netbios", "name", "first", "last", "state", "dhcp", "class",
// "services", "ipv6": the column's value of the "sort" parameter.
std::string_view ColumnKey(HostColumn column);
// "asc", "desc".
std::string_view OrderKey(SortOrder order);
// "time", "site", "change", "ip", "mac", "maker", "netbios", "name", "before": the "csort"
// parameter's values.
std::string_view ChangeColumnKey(ChangeColumn column);
// "", "present", "gone", "random": the "state" parameter's values ("" for every host).
std::string_view StateKey(StateFilter state);

// The query string that asks for `query` as it is: its filters and both tables' orders (the
// hosts' always, the changes' when not newest first), and its format and table when not the
// page's. What every link of the page carries, changed where the link changes it.
std::string QueryStringOf(const PageQuery& query);

// The query string that asks for `query` with the hosts sorted by `column` in `order`: what
// a link of the page carries. Parameters at their default are left out.
std::string QueryStringFor(const PageQuery& query, HostColumn column, SortOrder order);

}  // namespace nodulex::inventory
