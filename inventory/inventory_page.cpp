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

struct ColumnHeading {
    HostColumn column;
    std::string_view heading;
};
constexpr std::array<ColumnHeading, 13> kHostColumns = {{
    {HostColumn::kSite, "Site"},
    {HostColumn::kAddress, "Address"},
    {HostColumn::kMac, "MAC"},
    {HostColumn::kMaker, "Maker"},
    {HostColumn::kNetbiosName, "NetBIOS name"},
    {HostColumn::kHostName, "Host name"},
    {HostColumn::kFirstSeen, "First seen"},
    {HostColumn::kLastSeen, "Last seen"},
    {HostColumn::kState, "State"},
    {HostColumn::kDhcpName, "DHCP name"},
    {HostColumn::kVendorClass, "Vendor class"},
    {HostColumn::kServices, "Kind and services"},
    {HostColumn::kIpv6, "IPv6 addresses"},
}};
constexpr std::array<std::string_view, 9> kChangeColumns = {
    "Time", "Site", "Change", "Address", "MAC", "Maker", "NetBIOS name", "Host name", "Before"};

constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:1em 2em}"
    "table{border-collapse:collapse;margin-bottom:1.5em}"
    "th,td{border:1px solid #bbb;padding:.2em .5em;text-align:left;white-space:nowrap}"
    "th{background:#eee}th a{color:inherit}"
    "tr.gone td{color:#888}"
    "form{margin:1em 0}form label{margin-right:1em}"
    ".note{color:#a40}.cut{font-weight:bold}footer{color:#666;font-size:smaller}"
    ".mdns{color:#666;font-size:smaller}";
constexpr char kAscendingMark[] = " \u25b2";   // ▲
constexpr char kDescendingMark[] = " \u25bc";  // ▼

void Cell(std::string& page, std::string_view text) {
    page += "<td>";
    page += PageText(text);
    page += "</td>";
}

// The host name, else the multicast DNS name marked as such.
void NameCell(std::string& page, const std::string& hostName, const std::string& mdnsName) {
    page += "<td>";
    if (!hostName.empty() || mdnsName.empty()) {
        page += PageText(hostName);
    } else {
        page += PageText(mdnsName);
        page += " <span class=\"mdns\" title=\"name from multicast DNS\">mDNS</span>";
    }
    page += "</td>";
}

std::string StateText(const history::HostState& host) {
    std::string state = host.gone ? "gone" : "present";
    if (host.random) {
        state += ", random MAC";
    }
    return state;
}

// What the change's host was before, where its kind has a before.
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

void AppendForm(std::string& page, const PageQuery& query, const PageContent& content) {
    // No action: the form goes back to the page's own address, whatever the server calls it.
    page += "<form method=\"get\" id=\"filters\">\n";
    page += "<label>Site <select name=\"site\" id=\"site\">";
    page += "<option value=\"\"";
    page += query.site ? "" : " selected";
    page += ">All sites</option>";
    std::vector<std::string> sites = content.sites;
    if (query.site && std::find(sites.begin(), sites.end(), *query.site) == sites.end()) {
        sites.push_back(*query.site);  // so that the form shows what the page is filtered by
    }
    for (const std::string& site : sites) {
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
    page += "<input type=\"hidden\" name=\"sort\" value=\"" + std::string(ColumnKey(query.sort)) +
            "\">";
    page += "<input type=\"hidden\" name=\"order\" value=\"" + std::string(OrderKey(query.order)) +
            "\">\n";
    page += "<button type=\"submit\" id=\"show\">Show</button>\n";
    page += "<a href=\"?\" id=\"reset\">All</a>\n";
    page += "</form>\n";
}

void AppendHostHeadings(std::string& page, const PageQuery& query) {
    page += "<thead><tr>";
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
        page += "><a href=\"?" + EscapeHtml(QueryStringFor(query, column.column, next)) + "\">";
        page += column.heading;
        if (sorted) {
            page += query.order == SortOrder::kAscending ? kAscendingMark : kDescendingMark;
        }
        page += "</a></th>";
    }
    page += "</tr></thead>\n";
}

void AppendHosts(std::string& page, const PageQuery& query, const PageContent& content) {
    const std::size_t shown = std::min(content.hosts.size(), kMaxHostsShown);
    page += "<h2>Hosts</h2>\n<p id=\"host-count\">";
    page += std::to_string(content.hosts.size()) + " of " + std::to_string(content.allHosts) +
            " hosts at " + std::to_string(content.sites.size()) +
            (content.sites.size() == 1 ? " site" : " sites");
    page += "</p>\n";
    if (shown < content.hosts.size()) {
        page += "<p class=\"cut\" id=\"hosts-cut\">Only the first " + std::to_string(shown) +
                " hosts are shown; choose a site or a text to see the others.</p>\n";
    }
    page += "<table id=\"hosts\">\n";
    AppendHostHeadings(page, query);
    page += "<tbody>\n";
    for (std::size_t i = 0; i < shown; ++i) {
        const history::HostRecord& record = content.hosts[i];
        const history::HostState& host = record.host;
        page += host.gone ? "<tr class=\"gone\">" : "<tr>";
        Cell(page, record.site);
        page += "<td>" + HostLink(host.ip, record.site) + "</td>";
        page += "<td>" + HostLink(host.mac, record.site) + "</td>";
        Cell(page, host.vendor);
        Cell(page, host.netbiosName);
        NameCell(page, host.hostName, host.discovery.mdnsName);
        Cell(page, history::IsoUtc(host.firstSeen));
        Cell(page, history::IsoUtc(host.lastSeen));
        Cell(page, StateText(host));
        Cell(page, host.dhcpName);
        Cell(page, host.vendorClass);
        Cell(page, ServicesText(host.discovery));
        Cell(page, Ipv6Text(host.discovery));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

void AppendChanges(std::string& page, const PageQuery& query, const PageContent& content) {
    const std::size_t shown = std::min(content.changes.size(), kMaxChangesShown);
    page += "<h2>Changes since " + PageText(history::IsoUtc(query.sinceTime)) + "</h2>\n";
    page += "<p id=\"change-count\">" + std::to_string(content.changes.size()) +
            (content.changes.size() == 1 ? " change" : " changes") + ", newest first</p>\n";
    if (shown < content.changes.size()) {
        page +=
            "<p class=\"cut\" id=\"changes-cut\">Only the newest " + std::to_string(shown) +
            " changes are shown; choose a later time, a site or a text to see the others.</p>\n";
    }
    page += "<table id=\"changes\">\n<thead><tr>";
    for (const std::string_view heading : kChangeColumns) {
        page += "<th>";
        page += heading;
        page += "</th>";
    }
    page += "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < shown; ++i) {
        const history::ChangeRecord& record = content.changes[i];
        const history::Change& change = record.change;
        page += "<tr>";
        Cell(page, history::IsoUtc(record.at));
        Cell(page, record.site);
        Cell(page, history::ChangeKindName(change.kind));
        page += "<td>" + HostLink(change.ip, record.site) + "</td>";
        page += "<td>" + HostLink(change.mac, record.site) + "</td>";
        Cell(page, change.vendor);
        Cell(page, change.netbiosName);
        NameCell(page, change.hostName, change.mdnsName);
        Cell(page, BeforeText(change));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

}  // namespace

std::string InventoryPage(const PageQuery& query, const PageContent& content) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<title>" + PageText(content.title) + "</title>\n";
    page += "<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n";
    page += "<h1>" + PageText(content.title) + "</h1>\n";
    AppendForm(page, query, content);
    page += SiteOverviewLinks(content.sites);
    for (const std::string& note : content.notes) {
        page += "<p class=\"note\">" + PageText(note) + "</p>\n";
    }
    AppendHosts(page, query, content);
    AppendChanges(page, query, content);
    page += "<footer>Database " + PageText(content.database) + ", read at " +
            PageText(history::IsoUtc(content.now)) + " (times in UTC)</footer>\n";
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace nodulex::inventory
