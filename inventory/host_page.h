// The page of one host (a MAC, or an address for hosts seen without one): what it is now, when
// it was seen as a picture, its addresses and names over time, every way it was seen and its
// changes. The same program as the inventory page, asked with "host=".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_store.h"
#include "history/query_terms.h"
#include "inventory/svg_chart.h"

namespace nodulex::inventory {

inline constexpr char kHostParameter[] = "host";
// "00:1b:21:4d:00:02" and every other writing of a MAC or address fits.
inline constexpr std::size_t kMaxHostParameter = 32;

// `value` (a MAC or address of a table's cell) as a link to its host page, scoped to `site`
// when one is given; as plain text when it names no host (empty, or neither form). Escaped.
std::string HostLink(std::string_view value, std::string_view site = {});

// What "host=" and "site=" of a query string ask for, or why they cannot be answered.
struct HostRequest {
    history::HistoryKey key;
    history::SiteScope site;
    std::string error;  // for the reader; "" when the request is sound
};
// std::nullopt when the query string asks for no host page.
std::optional<HostRequest> ReadHostRequest(std::string_view queryString);

// The intervals the host was seen in: every sighting from its first to its last time, merged.
std::vector<TimeSpan> PresenceSpans(const std::vector<history::Sighting>& sightings,
                                    history::Seconds from, history::Seconds to);

struct HostPageContent {
    std::string title;
    std::string database;  // display name
    history::Seconds now = 0;
    HostRequest request;
    history::HostHistory history;
};

// A whole page of pictures and tables: `body` under the title, the database and time below.
std::string PictureDocument(std::string_view title, std::string_view heading,
                            std::string_view database, history::Seconds now,
                            const std::string& body);

// The whole HTML document.
std::string HostPage(const HostPageContent& content);

}  // namespace nodulex::inventory
