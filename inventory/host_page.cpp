/*
 * Builds one host's page as an HTML string and reads the request that asks for it. ReadHostRequest
 * turns the query string into a key and a site scope, or into an error for the reader. HostPage
 * lets four helpers append their sections to one body in page order, and PictureDocument puts the
 * head, heading and footer around it. The helpers share only that string and the const content.
 * Table values pass through PageText or HostLink, which escape them, and HostLink writes the same
 * host= and site= parameters that ReadHostRequest reads.
 */
#include "inventory/host_page.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "common/cgi_form.h"
#include "common/printable_text.h"
#include "inventory/host_selection.h"
#include "inventory/page_limits.h"
#include "inventory/page_query.h"
#include "inventory/page_response.h"

namespace nodulex::inventory {

namespace {

constexpr history::Seconds kDay = 24 * 60 * 60;

constexpr char kPictureStyle[] =
    "body{font-family:sans-serif;margin:1em 2em}"
    "table{border-collapse:collapse;margin-bottom:1.5em}"
    "th,td{border:1px solid #bbb;padding:.2em .5em;text-align:left;overflow-wrap:break-word}"
    "th{background:#eee}svg.chart{max-width:60em;display:block;margin-bottom:1em}"
    ".counts span{margin-right:2em}footer{color:#666;font-size:smaller}";

// Takes raw text and escapes it here; text escaped by the caller as well would show its escapes to
// the reader.
void Cell(std::string& page, std::string_view text) {
    page += "<td>" + PageText(text) + "</td>";
}

void LinkCell(std::string& page, std::string_view value, std::string_view site) {
    page += "<td>" + HostLink(value, site) + "</td>";
}

// Opens a table and its body and leaves both open: the caller appends the rows, then closes tbody
// and table. The id and headings go in unescaped, so they have to be fixed strings of the program.
void Headings(std::string& page, const std::string& id,
              std::initializer_list<std::string_view> headings) {
    page += "<table id=\"" + id + "\">\n<thead><tr>";
    for (const std::string_view heading : headings) {
        page += "<th>" + std::string(heading) + "</th>";
    }
    page += "</tr></thead>\n<tbody>\n";
}

struct Span {
    history::Seconds first = 0;
    history::Seconds last = 0;
};

// From the first to the last time of the sightings that share a key, by their first time.
template <typename Key, typename KeyOf>
std::vector<std::pair<Key, Span>> SpansBy(const std::vector<history::Sighting>& sightings,
                                          KeyOf keyOf) {
    // One entry per key, widened by each further sighting that has it. Sightings from 100 to 200
    // and from 500 to 600 under one key give 100 to 600: the gap is not kept, so a span does not
    // say that the host was there throughout.
    std::map<Key, Span> spans;
    for (const history::Sighting& sighting : sightings) {
        auto [entry, added] =
            spans.try_emplace(keyOf(sighting), Span{sighting.first, sighting.last});
        if (!added) {
            entry->second.first = std::min(entry->second.first, sighting.first);
            entry->second.last = std::max(entry->second.last, sighting.last);
        }
    }
    std::vector<std::pair<Key, Span>> ordered(spans.begin(), spans.end());
    // The map hands its spans over in key order, and the stable sort keeps that order among spans
    // with the same first time.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    return ordered;
}

void AppendNow(std::string& page, const HostPageContent& content) {
    page += "<h2>Now</h2>\n";
    Headings(page, "host-now",
             {"Site", "Address", "MAC", "Maker", "NetBIOS name", "Host name", "First seen",
              "Last seen", "State"});
    for (const history::HostRecord& record : content.history.hosts) {
        const history::HostState& host = record.host;
        page += "<tr>";
        Cell(page, record.site);
        LinkCell(page, host.ip, record.site);
        LinkCell(page, host.mac, record.site);
        Cell(page, host.vendor);
        Cell(page, host.netbiosName);
        // The multicast DNS name stands in for a missing host name; with neither, the cell stays
        // empty.
        Cell(page, host.hostName.empty() ? host.discovery.mdnsName : host.hostName);
        Cell(page, history::IsoUtc(host.firstSeen));
        Cell(page, history::IsoUtc(host.lastSeen));
        Cell(page,
             std::string(host.gone ? "gone" : "present") + (host.random ? ", random MAC" : ""));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

// Draws the chart and both tables from the same sightings. Without sightings the axis still covers
// at least the last day, and the tables have headings only.
void AppendPresence(std::string& page, const HostPageContent& content) {
    const auto& sightings = content.history.sightings;
    // Starts a day before now and only moves back from there, so a host first seen an hour ago
    // still gets a full day. With now at 200000 and a first sighting at 180000, from stays 113600;
    // the rounding below takes off 113600 % 86400 = 27200 and leaves 86400.
    history::Seconds from = content.now - kDay;
    for (const history::Sighting& sighting : sightings) {
        from = std::min(from, sighting.first);
    }
    from -= from % kDay;  // from the start of its first day in UTC
    Chart chart;
    chart.id = "presence";
    chart.title = "When it was seen, " + history::IsoUtc(from) + " to " +
                  history::IsoUtc(content.now) + " (UTC)";
    chart.from = from;
    chart.to = content.now;
    // Needs the rounded from, so that the bars are worked out for the same range as the chart's
    // axis.
    chart.bars = PresenceSpans(sightings, from, content.now);
    page += "<h2>Seen</h2>\n" + SvgChart(chart) + "\n";

    page += "<h3>Addresses</h3>\n";
    Headings(page, "addresses", {"Site", "Address", "From", "To"});
    using AddressKey = std::pair<std::string, std::string>;
    // The site is part of the key, because two sites can use the same private address for
    // different networks.
    for (const auto& [key, span] : SpansBy<AddressKey>(sightings, [](const auto& s) {
             return AddressKey{s.site, s.ip};
         })) {
        page += "<tr>";
        Cell(page, key.first);
        LinkCell(page, key.second, key.first);
        Cell(page, history::IsoUtc(span.first));
        Cell(page, history::IsoUtc(span.last));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";

    page += "<h3>Names</h3>\n";
    Headings(page, "names", {"NetBIOS name", "Host name", "From", "To"});
    using NameKey = std::pair<std::string, std::string>;
    // Both names together form the key, so a change of either one starts a new row; a row with
    // just one of them is still shown.
    for (const auto& [key, span] : SpansBy<NameKey>(sightings, [](const auto& s) {
             return NameKey{s.netbiosName, s.hostName};
         })) {
        if (key.first.empty() && key.second.empty()) {
            continue;  // seen without a name (by the watch, or by its address alone)
        }
        page += "<tr>";
        Cell(page, key.first);
        Cell(page, key.second);
        Cell(page, history::IsoUtc(span.first));
        Cell(page, history::IsoUtc(span.last));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

void AppendSightings(std::string& page, const HostPageContent& content) {
    page += "<h2>Sightings</h2>\n";
    Headings(
        page, "sightings",
        {"Site", "Address", "MAC", "Maker", "NetBIOS name", "Host name", "First", "Last", "Scans"});
    const auto& sightings = content.history.sightings;
    // Rows come in the order content holds them, and those past kMaxHostsShown are left out.
    for (std::size_t i = 0; i < std::min(sightings.size(), kMaxHostsShown); ++i) {
        const history::Sighting& sighting = sightings[i];
        page += "<tr>";
        Cell(page, sighting.site);
        LinkCell(page, sighting.ip, sighting.site);
        LinkCell(page, sighting.mac, sighting.site);
        Cell(page, sighting.vendor);
        Cell(page, sighting.netbiosName);
        Cell(page, sighting.hostName);
        Cell(page, history::IsoUtc(sighting.first));
        Cell(page, history::IsoUtc(sighting.last));
        Cell(page, std::to_string(sighting.scans));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

void AppendChanges(std::string& page, const HostPageContent& content) {
    page += "<h2>Changes</h2>\n";
    Headings(page, "changes",
             {"Time", "Site", "Change", "Address", "MAC", "NetBIOS name", "Host name"});
    // A copy, because NewestFirst reorders its argument and content is const. The sort has to come
    // before the cut below, which would otherwise drop rows other than the oldest.
    std::vector<history::ChangeRecord> changes = content.history.changes;
    NewestFirst(changes);
    for (std::size_t i = 0; i < std::min(changes.size(), kMaxChangesShown); ++i) {
        const history::ChangeRecord& record = changes[i];
        page += "<tr>";
        Cell(page, history::IsoUtc(record.at));
        Cell(page, record.site);
        Cell(page, history::ChangeKindName(record.change.kind));
        LinkCell(page, record.change.ip, record.site);
        LinkCell(page, record.change.mac, record.site);
        Cell(page, record.change.netbiosName);
        Cell(page, record.change.hostName);
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

}  // namespace

std::string HostLink(std::string_view value, std::string_view site) {
    // Parsing alone decides between link and plain text, so callers can pass any cell's value, an
    // empty one too. The link asks by the parsed key, while the reader sees the value as it was
    // given.
    const auto key = history::ParseHistoryKey(value);
    if (!key) {
        return PageText(value);
    }
    std::string query = std::string(kHostParameter) + "=" + EncodeFormValue(key->value);
    if (!site.empty()) {
        query += "&" + std::string(kSiteParameter) + "=" + EncodeFormValue(site);
    }
    return "<a class=\"host\" href=\"?" + PageText(query) + "\">" + PageText(value) + "</a>";
}

std::optional<HostRequest> ReadHostRequest(std::string_view queryString) {
    std::optional<std::string> host;
    std::optional<std::string> site;
    for (const FormField& field : SplitFormFields(queryString)) {
        // The first field of each name counts and later ones are ignored. An empty "host=" still
        // counts as asked, so it ends in an error below and not in std::nullopt.
        if (field.name == kHostParameter && !host) {
            host = field.value;
        } else if (field.name == kSiteParameter && !site) {
            site = field.value;
        }
    }
    if (!host) {
        return std::nullopt;
    }
    HostRequest request;
    // The length is checked before parsing, so an overlong value is refused unparsed; the message
    // quotes its first kMaxHostParameter characters, followed by "...".
    const auto key =
        host->size() <= kMaxHostParameter ? history::ParseHistoryKey(*host) : std::nullopt;
    if (!key) {
        request.error =
            "No host page for " + QuotedForMessage(host->substr(0, kMaxHostParameter)) +
            (host->size() > kMaxHostParameter ? "..." : "") +
            ": host= takes a MAC (001b-214d-0002 or 00:1b:21:4d:00:02) or an IPv4 address "
            "(10.1.0.2).";
        return request;
    }
    request.key = *key;
    // An empty "site=" leaves the scope unset, the same as no site field at all.
    if (site && !site->empty()) {
        if (!history::IsSiteName(*site)) {
            request.error = "No host page: site= is no site name; " + history::SiteNameRule() + ".";
            return request;
        }
        request.site = *site;
    }
    return request;
}

// Reduces each sighting to its two times and leaves the joining, and the use of from and to, to
// MergedSpans.
std::vector<TimeSpan> PresenceSpans(const std::vector<history::Sighting>& sightings,
                                    history::Seconds from, history::Seconds to) {
    std::vector<TimeSpan> spans;
    spans.reserve(sightings.size());
    for (const history::Sighting& sighting : sightings) {
        spans.push_back({sighting.first, sighting.last});
    }
    return MergedSpans(std::move(spans), from, to);
}

// Escapes title, heading and database itself, but takes body as finished markup: whoever builds it
// has to escape the values in it.
std::string PictureDocument(std::string_view title, std::string_view heading,
                            std::string_view database, history::Seconds now,
                            const std::string& body) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + PageText(heading) + " - " + PageText(title) + "</title>\n";
    page += "<style>";
    page += kPictureStyle;
    page += "</style>\n</head>\n<body>\n";
    // A bare "?" replaces the whole query string, so the link carries no "host=" and leads from
    // the host's page to the inventory.
    page += "<p><a href=\"?\" id=\"inventory\">" + PageText(title) + "</a></p>\n";
    page += "<h1>" + PageText(heading) + "</h1>\n";
    page += body;
    page += "<footer>Database " + PageText(database) + ", read at " +
            PageText(history::IsoUtc(now)) + " (times in UTC)</footer>\n";
    page += "</body>\n</html>\n";
    return page;
}

// Expects a sound request: it reads the key and the site but not request.error, which the caller
// has to check before.
std::string HostPage(const HostPageContent& content) {
    std::string body;
    AppendNow(body, content);
    AppendPresence(body, content);
    AppendSightings(body, content);
    AppendChanges(body, content);
    std::string heading = "Host " + content.request.key.value;
    if (content.request.site) {
        heading += " at " + *content.request.site;
    }
    return PictureDocument(content.title, heading, content.database, content.now, body);
}

}  // namespace nodulex::inventory
