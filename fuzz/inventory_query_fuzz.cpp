// The inventory page's query string and what the page makes of values: a query read from any
// bytes keeps to its bounds and, asked for again by the page's own links, reads back the same;
// values from the network or the query change no markup of the page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "history/query_terms.h"
#include "inventory/host_page.h"
#include "inventory/inventory_page.h"
#include "inventory/page_export.h"
#include "inventory/page_limits.h"
#include "inventory/page_query.h"
#include "inventory/page_response.h"

namespace nodulex {
namespace {

constexpr history::Seconds kNow = 1'750'000'000;

bool Printable(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A page of one host and one change whose every text is `value`, with the query's site among
// the sites, so that the filter needs no option of its own.
inventory::PageContent ContentWith(const inventory::PageQuery& query, const std::string& value) {
    inventory::PageContent content;
    content.title = value;
    content.database = value;
    content.sites = {value, query.site.value_or(value)};
    content.allHosts = 1;
    history::HostRecord host;
    host.site = value;
    host.host = {
        value, value, value, value, value, value, 1,
        2,     0,     false, false, value, value, {value, {{value, value}}, value, {value}}};
    content.hosts = {host};
    history::ChangeRecord change;
    change.site = value;
    change.change = {history::ChangeKind::kMoved,
                     value,
                     value,
                     value,
                     value,
                     value,
                     value,
                     value,
                     value,
                     value,
                     value,
                     {{value, value}},
                     value,
                     value};
    content.changes = {change};
    content.notes = {value};
    return content;
}

std::string PageWith(const inventory::PageQuery& query, const std::string& value) {
    return inventory::InventoryPage(query, ContentWith(query, value));
}

// The rows as a file, in `format`.
std::string FileWith(inventory::PageQuery query, inventory::PageFormat format,
                     const std::string& value) {
    query.format = format;
    return inventory::ExportRows(query, ContentWith(query, value)).body;
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    using namespace nodulex::inventory;
    const std::string text(fuzz::AsText({data, size}));
    const QueryOutcome outcome = ParsePageQuery(text, kNow);
    NODULEX_FUZZ_CHECK(outcome.tooLong == (text.size() > kMaxQueryString));
    const PageQuery& query = outcome.query;
    if (query.site) {
        NODULEX_FUZZ_CHECK(!query.site->empty() && query.site->size() <= kMaxSiteParameter &&
                           Printable(*query.site));
    }
    NODULEX_FUZZ_CHECK(query.text.size() <= kMaxTextParameter && Printable(query.text));
    NODULEX_FUZZ_CHECK(query.since.size() <= kMaxSinceParameter);
    for (const std::string& note : outcome.notes) {
        NODULEX_FUZZ_CHECK(Printable(note));
    }

    // Every link of the page asks for the same query again, sorted another way.
    const QueryOutcome again = ParsePageQuery(QueryStringOf(query), kNow);
    NODULEX_FUZZ_CHECK(!again.tooLong && again.notes.empty() && again.query == query);

    // The input as every value of a page: the same markup as with a plain value.
    const std::string shown = PageText(text);
    NODULEX_FUZZ_CHECK(shown.find_first_of("<>\"") == std::string::npos && Printable(shown));
    const std::string page = PageWith(query, text);
    // A value that names a host is a link to its page, as a plain one that does.
    const std::string plain = PageWith(query, history::ParseHistoryKey(text) ? "10.0.0.1" : "x");
    NODULEX_FUZZ_CHECK(std::count(page.begin(), page.end(), '<') ==
                       std::count(plain.begin(), plain.end(), '<'));
    NODULEX_FUZZ_CHECK(std::count(page.begin(), page.end(), '"') ==
                       std::count(plain.begin(), plain.end(), '"'));

    // A host page is asked for only with a MAC or an address, and a site name.
    if (const auto host = ReadHostRequest(text); host && host->error.empty()) {
        NODULEX_FUZZ_CHECK(history::ParseHistoryKey(host->key.value).has_value());
        NODULEX_FUZZ_CHECK(!host->site || history::IsSiteName(*host->site));
    }
    // In the files too: no value adds a CSV line or a JSON member, nor a control character.
    const std::string csv = FileWith(query, PageFormat::kCsv, text);
    const std::string plainCsv = FileWith(query, PageFormat::kCsv, "x");
    NODULEX_FUZZ_CHECK(std::count(csv.begin(), csv.end(), '\n') ==
                       std::count(plainCsv.begin(), plainCsv.end(), '\n'));
    const std::string json = FileWith(query, PageFormat::kJson, text);
    const std::string plainJson = FileWith(query, PageFormat::kJson, "x");
    NODULEX_FUZZ_CHECK(std::count(json.begin(), json.end(), '\n') ==
                       std::count(plainJson.begin(), plainJson.end(), '\n'));
    return 0;
}
