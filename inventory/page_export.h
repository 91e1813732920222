// The rows a page shows as a file to take away: the hosts or the changes as CSV, both as
// JSON. The same rows in the same order as the page, at most as many as it shows.
#pragma once

#include <string>

#include "inventory/inventory_page.h"
#include "inventory/page_query.h"

namespace nodulex::inventory {

struct ExportFile {
    std::string contentType;  // "text/csv; charset=utf-8" or "application/json"
    // "nodulex-hosts-20250615T150640Z.csv" and the like: letters, digits, '-' and '.' only.
    std::string fileName;
    std::string body;
};

// CSV (RFC 4180, CR LF line ends, a header line; every text a CsvField, so that no cell is a
// formula) of the query's table, or JSON: an object with "hosts" and "changes", arrays of
// objects with the CSV's columns as members (null for what is empty, "ipv6" an array), and
// "hosts_total" and "changes_total", the rows selected before the page's bound.
ExportFile ExportRows(const PageQuery& query, const PageContent& content);

}  // namespace nodulex::inventory
