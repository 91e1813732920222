/*
 * Writes the inventory page as one HTML string from a query and content that is already filtered,
 * sorted and perhaps cut. InventoryPage calls the Append helpers in page order, each adding to the
 * same string. The column tables drive headings and widths, and their headings also label the
 * cells for the narrow layout. The page keeps no state between requests: the form's fields and the
 * links of headings and exports carry the query along, so a new query setting has to travel
 * through them too. Nothing here selects or reorders rows.
 */
#include "inventory/inventory_page.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/html_escape.h"
#include "history/query_terms.h"
#include "inventory/host_page.h"
#include "inventory/host_selection.h"
#include "inventory/page_limits.h"
#include "inventory/page_response.h"
#include "inventory/site_overview.h"

namespace nodulex::inventory {

namespace {

// Each column's share of the table's width: the table is laid out by them, never by its
// contents, so that a long name wraps inside its cell instead of pushing columns off-screen.
struct ColumnHeading {
    HostColumn column;
    std::string_view heading;
    int widthPercent;
};
// State stands next to Address: the two things looked for first.
constexpr std::array<ColumnHeading, 13> kHostColumns = {{
    {HostColumn::kSite, "Site", 5},
    {HostColumn::kAddress, "Address", 8},
    {HostColumn::kState, "State", 7},
    {HostColumn::kMac, "MAC", 9},
    {HostColumn::kMaker, "Maker", 8},
    {HostColumn::kNetbiosName, "NetBIOS name", 6},
    {HostColumn::kHostName, "Host name", 10},
    {HostColumn::kFirstSeen, "First seen", 11},
    {HostColumn::kLastSeen, "Last seen", 11},
    {HostColumn::kDhcpName, "DHCP name", 7},
    {HostColumn::kVendorClass, "Vendor class", 5},
    {HostColumn::kServices, "Kind and services", 8},
    {HostColumn::kIpv6, "IPv6 addresses", 6},
}};
// The changes table's counterpart of ColumnHeading, with its own column type because the two
// tables are sorted independently.
struct ChangeHeading {
    ChangeColumn column;
    std::string_view heading;
    int widthPercent;
};
// The order matters beyond the headings: AppendChanges fills its cells by position, 0 for Time to
// 8 for Before, so moving an entry here means moving its cell there. The widths add up to 100.
constexpr std::array<ChangeHeading, 9> kChangeColumns = {{
    {ChangeColumn::kTime, "Time", 10},
    {ChangeColumn::kSite, "Site", 7},
    {ChangeColumn::kKind, "Change", 7},
    {ChangeColumn::kAddress, "Address", 9},
    {ChangeColumn::kMac, "MAC", 11},
    {ChangeColumn::kMaker, "Maker", 12},
    {ChangeColumn::kNetbiosName, "NetBIOS name", 10},
    {ChangeColumn::kHostName, "Host name", 15},
    {ChangeColumn::kBefore, "Before", 19},
}};
// The choices of the form's Change list, in this order. A kind missing here could not be chosen,
// and a query that filters by it would leave no option marked as selected.
constexpr std::array<history::ChangeKind, 8> kChangeKinds = {
    history::ChangeKind::kNew,   history::ChangeKind::kRandom,  history::ChangeKind::kMacChanged,
    history::ChangeKind::kMoved, history::ChangeKind::kRenamed, history::ChangeKind::kGone,
    history::ChangeKind::kBack,  history::ChangeKind::kConflict};
// The choices of the form's State list. The state with an empty key is the one labelled "Every
// host".
constexpr std::array<StateFilter, 4> kStates = {StateFilter::kAny, StateFilter::kPresent,
                                                StateFilter::kGone, StateFilter::kRandom};

// Wide screens: a fixed layout over the whole width, long texts wrapped anywhere. Narrow ones
// (a phone): each host a block of its own, each value under its column's name, empty ones left
// out, the headings a row of sort links.
constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:1em 2em}"
    "table{border-collapse:collapse;margin-bottom:1.5em;width:100%;table-layout:fixed;"
    "font-size:.85em}"
    "th,td{border:1px solid #bbb;padding:.2em .4em;text-align:left;vertical-align:top;"
    "overflow-wrap:anywhere}"
    "th{background:#eee}th a{color:inherit}"
    "tr.gone td{color:#888}"
    "form{margin:1em 0}form label{margin-right:1em}"
    ".note{color:#a40}.cut{font-weight:bold}footer{color:#666;font-size:smaller}"
    ".mdns{color:#666;font-size:smaller}.exports a{margin-right:1em}"
    "@media (max-width:40em){body{margin:.5em}"
    "table,tbody,tr,td{display:block;width:auto}colgroup{display:none}"
    "thead tr{display:flex;flex-wrap:wrap}th{border:none;margin:0 .3em .3em 0}"
    "tbody tr{border:1px solid #bbb;margin-bottom:.5em;padding:.2em}"
    "td{border:none;padding:.1em .2em}td:empty{display:none}"
    "td::before{content:attr(data-label) \": \";color:#666}}";
// The mark follows the heading directly, so it brings its own leading space.
constexpr char kAscendingMark[] = " \u25b2";   // ▲
constexpr char kDescendingMark[] = " \u25bc";  // ▼

// A cell's opening tag, labelled with its column's heading for the narrow layout.
void OpenCell(std::string& page, std::string_view label) {
    // The label goes into the attribute unescaped, so it has to be one of the fixed headings
    // above. The caller writes the contents and closes the cell.
    page += "<td data-label=\"";
    page += label;
    page += "\">";
}

// Empty text leaves nothing at all between the tags. The narrow layout depends on that: its
// td:empty rule hides such cells, and even a single space would bring the label back.
void Cell(std::string& page, std::string_view label, std::string_view text) {
    OpenCell(page, label);
    page += PageText(text);
    page += "</td>";
}

// A MAC or an address, as a link to the host's own page.
void LinkCell(std::string& page, std::string_view label, const std::string& value,
              const std::string& site) {
    // HostLink returns finished markup with the value already escaped; passing it through PageText
    // would show the tags as text.
    OpenCell(page, label);
    page += HostLink(value, site);
    page += "</td>";
}

// The host name, else the multicast DNS name marked as such.
void NameCell(std::string& page, std::string_view label, const std::string& hostName,
              const std::string& mdnsName) {
    // With both names empty the first branch is taken and writes nothing, so the mDNS mark does
    // not stand alone and the cell still counts as empty for td:empty. The mark appears only when
    // there is a multicast DNS name and no host name.
    OpenCell(page, label);
    if (!hostName.empty() || mdnsName.empty()) {
        page += PageText(hostName);
    } else {
        page += PageText(mdnsName);
        page += " <span class=\"mdns\" title=\"name from multicast DNS\">mDNS</span>";
    }
    page += "</td>";
}

// A GET form replaces the whole query string with its own fields, so filters and sort orders are
// all written as fields, visible or hidden; one left out would be lost on Show. The format and
// table of an export are not among them, so the form asks for the page itself.
void AppendForm(std::string& page, const PageQuery& query, const PageContent& content) {
    // No action: the form goes back to the page's own address, whatever the server calls it.
    page += "<form method=\"get\" id=\"filters\">\n";
    page += "<label>Site <select name=\"site\" id=\"site\">";
    page += "<option value=\"\"";
    page += query.site ? "" : " selected";
    page += ">All sites</option>";
    // A copy, because the site filtered by may have to be added and content is const. A site
    // without any hosts in the list would otherwise leave "All sites" showing while the filter is
    // at work.
    std::vector<std::string> sites = content.sites;
    if (query.site && std::find(sites.begin(), sites.end(), *query.site) == sites.end()) {
        sites.push_back(*query.site);  // so that the form shows what the page is filtered by
    }
    for (const std::string& site : sites) {
        // The query's site is optional, and an unset one equals no name, so exactly then "All
        // sites" above is the selected option.
        page += "<option value=\"" + PageText(site) + "\"";
        page += query.site == site ? " selected" : "";
        page += ">" + PageText(site) + "</option>";
    }
    page += "</select></label>\n";
    page += "<label>Text <input type=\"search\" name=\"text\" id=\"text\" maxlength=\"" +
            std::to_string(kMaxTextParameter) + "\" value=\"" + PageText(query.text) +
            "\"></label>\n";
    page +=
        "<label>Changes since <input type=\"text\" name=\"since\" id=\"since\" size=\"12\" "
        "maxlength=\"" +
        std::to_string(kMaxSinceParameter) + "\" value=\"" + PageText(query.since) +
        "\"></label>\n";
    page += "<label>State <select name=\"state\" id=\"state\">";
    for (const StateFilter state : kStates) {
        const std::string_view key = StateKey(state);
        page += "<option value=\"" + std::string(key) + "\"";
        page += query.state == state ? " selected" : "";
        page += ">" + std::string(key.empty() ? "Every host" : key) + "</option>";
    }
    page += "</select></label>\n";
    page += "<label>Change <select name=\"kind\" id=\"kind\">";
    page += "<option value=\"\"";
    page += query.kind ? "" : " selected";
    page += ">Every change</option>";
    for (const history::ChangeKind kind : kChangeKinds) {
        const std::string name(history::ChangeKindName(kind));
        page += "<option value=\"" + name + "\"";
        page += query.kind == kind ? " selected" : "";
        page += ">" + name + "</option>";
    }
    page += "</select></label>\n";
    // Compared with a default-made PageQuery, so that the defaults are not repeated here. If
    // either setting differs, both are written: a sort by time with the oldest first sends csort
    // too, although the column is the default one.
    if (query.changeSort != PageQuery{}.changeSort ||
        query.changeOrder != PageQuery{}.changeOrder) {
        page += "<input type=\"hidden\" name=\"csort\" value=\"" +
                std::string(ChangeColumnKey(query.changeSort)) + "\">";
        page += "<input type=\"hidden\" name=\"corder\" value=\"" +
                std::string(OrderKey(query.changeOrder)) + "\">\n";
    }
    // Unlike the changes' order, the hosts' order is written at its default as well.
    page += "<input type=\"hidden\" name=\"sort\" value=\"" + std::string(ColumnKey(query.sort)) +
            "\">";
    page += "<input type=\"hidden\" name=\"order\" value=\"" + std::string(OrderKey(query.order)) +
            "\">\n";
    page += "<button type=\"submit\" id=\"show\">Show</button>\n";
    // A bare "?" drops every parameter, the sort orders as well as the filters.
    page += "<a href=\"?\" id=\"reset\">All</a>\n";
    page += "</form>\n";
}

// Widths and headings come from the same array that AppendHosts walks for its rows, so a column
// added or moved there stays aligned in all three. The headings are fixed strings and go in
// unescaped.
void AppendHostHeadings(std::string& page, const PageQuery& query) {
    // The fixed table layout takes its widths from these col elements, which HTML wants ahead of
    // the thead.
    page += "<colgroup>";
    for (const ColumnHeading& column : kHostColumns) {
        page += "<col style=\"width:" + std::to_string(column.widthPercent) + "%\">";
    }
    page += "</colgroup>\n<thead><tr>";
    for (const ColumnHeading& column : kHostColumns) {
        const bool sorted = query.sort == column.column;
        // The sorted column's link turns the order round; another column's sorts by it upwards.
        const SortOrder next = sorted && query.order == SortOrder::kAscending
                                   ? SortOrder::kDescending
                                   : SortOrder::kAscending;
        page += "<th";
        if (sorted) {
            page += query.order == SortOrder::kAscending ? " aria-sort=\"ascending\""
                                                         : " aria-sort=\"descending\"";
        }
        // The query string joins its parameters with "&", which has to be escaped inside an
        // attribute. The sort order in it is the one a click leads to, whereas the mark and
        // aria-sort tell the present one.
        page += "><a href=\"?" + EscapeHtml(QueryStringFor(query, column.column, next)) + "\">";
        page += column.heading;
        if (sorted) {
            page += query.order == SortOrder::kAscending ? kAscendingMark : kDescendingMark;
        }
        page += "</a></th>";
    }
    page += "</tr></thead>\n";
}

// Writes one cell for the column given. There is no default case: a column added to kHostColumns
// without a case here would write no cell, and the rest of the row would move one column to the
// left.
void HostCell(std::string& page, const ColumnHeading& column, const history::HostRecord& record) {
    const history::HostState& host = record.host;
    const std::string_view label = column.heading;
    switch (column.column) {
        case HostColumn::kSite:
            return Cell(page, label, record.site);
        case HostColumn::kAddress:
            return LinkCell(page, label, host.ip, record.site);
        case HostColumn::kState:
            return Cell(page, label, StateText(host));
        case HostColumn::kMac:
            return LinkCell(page, label, host.mac, record.site);
        case HostColumn::kMaker:
            return Cell(page, label, host.vendor);
        case HostColumn::kNetbiosName:
            return Cell(page, label, host.netbiosName);
        case HostColumn::kHostName:
            return NameCell(page, label, host.hostName, host.discovery.mdnsName);
        case HostColumn::kFirstSeen:
            return Cell(page, label, history::IsoUtc(host.firstSeen));
        case HostColumn::kLastSeen:
            return Cell(page, label, history::IsoUtc(host.lastSeen));
        case HostColumn::kDhcpName:
            return Cell(page, label, host.dhcpName);
        case HostColumn::kVendorClass:
            return Cell(page, label, host.vendorClass);
        case HostColumn::kServices:
            return Cell(page, label, ServicesText(host.discovery));
        case HostColumn::kIpv6:
            return Cell(page, label, Ipv6Text(host.discovery));
    }
}

// Two numbers are kept apart: shown is how many rows are written, selected how many hosts match
// the query. If content.hosts holds 3 rows and hostsSelected says 10, shown is 3 and the note
// about the cut appears; with hostsSelected unset both are 3 and it does not, provided the limit
// is at least 3.
void AppendHosts(std::string& page, const PageQuery& query, const PageContent& content) {
    const std::size_t shown = std::min(content.hosts.size(), kMaxHostsShown);
    const std::size_t selected = HostsSelected(content);
    page += "<h2>Hosts</h2>\n<p id=\"host-count\">";
    // Reads, for example, "3 of 10 hosts at 1 site"; the sites counted are those in content.sites,
    // whichever one the query filters by.
    page += std::to_string(selected) + " of " + std::to_string(content.allHosts) + " hosts at " +
            std::to_string(content.sites.size()) + (content.sites.size() == 1 ? " site" : " sites");
    page += "</p>\n";
    if (shown < selected) {
        page += "<p class=\"cut\" id=\"hosts-cut\">Only the first " + std::to_string(shown) +
                " hosts are shown; choose a site or a text to see the others.</p>\n";
    }
    page += "<table id=\"hosts\">\n";
    AppendHostHeadings(page, query);
    page += "<tbody>\n";
    for (std::size_t i = 0; i < shown; ++i) {
        const history::HostRecord& record = content.hosts[i];
        const history::HostState& host = record.host;
        // The class greys the whole row by the style above; the State cell says the same in words.
        page += host.gone ? "<tr class=\"gone\">" : "<tr>";
        for (const ColumnHeading& column : kHostColumns) {
            HostCell(page, column, record);
        }
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

// The end of the count line. Time has words of its own, and other columns go by their heading:
// Site in descending order gives ", by Site downwards". A column that is not in kChangeColumns
// adds nothing.
std::string ChangeOrderText(const PageQuery& query) {
    if (query.changeSort == ChangeColumn::kTime) {
        return query.changeOrder == SortOrder::kDescending ? ", newest first" : ", oldest first";
    }
    for (const ChangeHeading& column : kChangeColumns) {
        if (column.column == query.changeSort) {
            return ", by " + std::string(column.heading) +
                   (query.changeOrder == SortOrder::kAscending ? " upwards" : " downwards");
        }
    }
    return {};
}

// Links to the rows shown as files: each table as CSV, both as JSON.
void AppendExports(std::string& page, const PageQuery& query) {
    const auto link = [&](std::string_view id, PageFormat format, ExportTable table,
                          std::string_view text) {
        // A copy of the query with just format and table replaced, so that the file is asked for
        // with the filters and sort orders of the page.
        PageQuery exported = query;
        exported.format = format;
        exported.table = table;
        page += "<a id=\"" + std::string(id) + "\" href=\"?" + EscapeHtml(QueryStringOf(exported)) +
                "\">" + std::string(text) + "</a>";
    };
    page += "<p class=\"exports\">Take away what is shown: ";
    link("csv-hosts", PageFormat::kCsv, ExportTable::kHosts, "hosts as CSV");
    link("csv-changes", PageFormat::kCsv, ExportTable::kChanges, "changes as CSV");
    link("json", PageFormat::kJson, ExportTable::kHosts, "both as JSON");
    page += "</p>\n";
}

// Works as AppendHosts does, with its own limit and count. It prints query.sinceTime, the time as
// a number, while the form repeats query.since as the reader wrote it; the caller has to have set
// sinceTime before.
void AppendChanges(std::string& page, const PageQuery& query, const PageContent& content) {
    const std::size_t shown = std::min(content.changes.size(), kMaxChangesShown);
    const std::size_t selected = ChangesSelected(content);
    page += "<h2>Changes since " + PageText(history::IsoUtc(query.sinceTime)) + "</h2>\n";
    page += "<p id=\"change-count\">" + std::to_string(selected) +
            (selected == 1 ? " change" : " changes") + ChangeOrderText(query) + "</p>\n";
    if (shown < selected) {
        page +=
            "<p class=\"cut\" id=\"changes-cut\">Only the newest " + std::to_string(shown) +
            " changes are shown; choose a later time, a site or a text to see the others.</p>\n";
    }
    page += "<table id=\"changes\">\n<colgroup>";
    for (const ChangeHeading& column : kChangeColumns) {
        page += "<col style=\"width:" + std::to_string(column.widthPercent) + "%\">";
    }
    page += "</colgroup>\n<thead><tr>";
    for (const ChangeHeading& column : kChangeColumns) {
        const bool sorted = query.changeSort == column.column;
        // As the hosts' headings; the time's first click shows the newest first.
        const SortOrder first =
            column.column == ChangeColumn::kTime ? SortOrder::kDescending : SortOrder::kAscending;
        // The opposite of the column's first direction, used for the second click.
        const SortOrder other =
            first == SortOrder::kAscending ? SortOrder::kDescending : SortOrder::kAscending;
        // A copy, so the link keeps the filters and the hosts' order and changes only how this
        // table is sorted.
        PageQuery linked = query;
        linked.changeSort = column.column;
        // Only a column already sorted in its first direction turns round. Time goes from newest
        // first to oldest first and back; Site, when not the sorted column, starts ascending, then
        // descending, then ascending again.
        linked.changeOrder = sorted && query.changeOrder == first ? other : first;
        page += "<th";
        if (sorted) {
            page += query.changeOrder == SortOrder::kAscending ? " aria-sort=\"ascending\""
                                                               : " aria-sort=\"descending\"";
        }
        page += "><a href=\"?" + EscapeHtml(QueryStringOf(linked)) + "\">";
        page += column.heading;
        if (sorted) {
            page += query.changeOrder == SortOrder::kAscending ? kAscendingMark : kDescendingMark;
        }
        page += "</a></th>";
    }
    page += "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < shown; ++i) {
        const history::ChangeRecord& record = content.changes[i];
        const history::Change& change = record.change;
        page += "<tr>";
        // Turns a position into the heading at that place in kChangeColumns. The calls below have
        // to follow the array's order, because the browser puts cells under headings by position
        // alone.
        const auto label = [&](std::size_t column) { return kChangeColumns[column].heading; };
        Cell(page, label(0), history::IsoUtc(record.at));
        Cell(page, label(1), record.site);
        Cell(page, label(2), history::ChangeKindName(change.kind));
        LinkCell(page, label(3), change.ip, record.site);
        LinkCell(page, label(4), change.mac, record.site);
        Cell(page, label(5), change.vendor);
        Cell(page, label(6), change.netbiosName);
        NameCell(page, label(7), change.hostName, change.mdnsName);
        Cell(page, label(8), BeforeText(change));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

}  // namespace

// An unset count means that the list was not cut, so its size is the answer. A count that is set
// wins even when it is 0.
std::size_t HostsSelected(const PageContent& content) {
    return content.hostsSelected.value_or(content.hosts.size());
}

// The same rule for the changes: the caller has to set changesSelected whenever it hands over
// fewer rows than matched, or the page would not mention the rest.
std::size_t ChangesSelected(const PageContent& content) {
    return content.changesSelected.value_or(content.changes.size());
}

// Title, notes and database name are plain text and are escaped here. The site links are appended
// as they come, because SiteOverviewLinks returns markup.
std::string InventoryPage(const PageQuery& query, const PageContent& content) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + PageText(content.title) + "</title>\n";
    page += "<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n";
    page += "<h1>" + PageText(content.title) + "</h1>\n";
    AppendForm(page, query, content);
    page += SiteOverviewLinks(content.sites);
    // Each note gets a paragraph of its own above the tables; without notes nothing is written.
    for (const std::string& note : content.notes) {
        page += "<p class=\"note\">" + PageText(note) + "</p>\n";
    }
    AppendExports(page, query);
    AppendHosts(page, query, content);
    AppendChanges(page, query, content);
    page += "<footer id=\"footer\">Database " + PageText(content.database) + ", read at " +
            PageText(history::IsoUtc(content.now)) + " (times in UTC)</footer>\n";
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace nodulex::inventory
