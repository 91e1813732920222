// The bounds of one inventory page: what a request may carry, and how much a page shows.
#pragma once

#include <chrono>
#include <cstddef>

#include "history/inventory_types.h"

namespace nodulex::inventory {

// The whole query string: far above what the page's own links and form send.
inline constexpr std::size_t kMaxQueryString = 1024;
inline constexpr std::size_t kMaxSiteParameter = history::kMaxSiteLength;
inline constexpr std::size_t kMaxTextParameter = 64;   // a text to look for
inline constexpr std::size_t kMaxSinceParameter = 32;  // "2024-05-01T08:30:15Z" and the like

// Rows of one page; beyond them the page says how many there were and that it shows the first.
inline constexpr std::size_t kMaxHostsShown = 5000;
inline constexpr std::size_t kMaxChangesShown = 1000;

// How long the page waits for one exchange with the database server (the connection, one
// query's answer) before it answers 503: a hung server must not hold a web server's process.
inline constexpr std::chrono::seconds kDatabaseExchangeLimit{10};

// The configuration file.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;
inline constexpr std::size_t kMaxTitleLength = 120;

}  // namespace nodulex::inventory
