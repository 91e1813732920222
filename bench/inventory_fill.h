// The inventory page's benchmark history, filled in bulk with set-based statements that read as
// one text in SQLite and in PostgreSQL (a table `numbers` of 0 .. kFillNumbers - 1 first):
//
//   four sites (north, south, east, west) of kBigSiteHosts hosts each, 300,000 in all, a scan
//   every 15 minutes for kFillDays days, kBigSiteChanges changes each; the rows of each one's
//   newest scan only (a /15 scanned for 90 days would hold half a billion);
//   one site (lab) of kLabHosts hosts, a scan every 5 minutes for kFillDays days (about 26,000
//   scans), kLabChanges changes, five sightings a host at other addresses (gaps between them),
//   the rows of its last kLabRowDays days of scans;
//   1,000,000 changes in all, one in a hundred a conflict.
//
// Times end at `now`; texts of the lengths and kinds the daemon writes.
#pragma once

#include <string>
#include <vector>

#include "history/inventory_types.h"

namespace nodulex::bench {

inline constexpr int kBigSites = 4;
inline constexpr int kBigSiteHosts = 75000;
inline constexpr int kBigSiteChanges = 245000;
inline constexpr int kLabHosts = 2000;
inline constexpr int kLabChanges = 20000;
inline constexpr int kFillDays = 90;
inline constexpr int kLabRowDays = 7;
inline constexpr history::Seconds kBigScanInterval = 15 * 60;
inline constexpr history::Seconds kLabScanInterval = 5 * 60;
// The rows of `numbers`: enough for the longest series above.
inline constexpr int kFillNumbers = kBigSiteChanges;

inline constexpr char kLabSite[] = "lab";
// The big sites by number, as the statements name them.
std::string BigSiteName(int site);
// Host `host` of site `site` (0-3 big, 4 the lab): its MAC ("xxxx-xxxx-xxxx") and address.
std::string FillMac(int site, int host);
std::string FillAddress(int site, int host);

// The statement that makes `numbers` in each dialect.
std::string SqliteNumbersStatement();
std::string PostgresNumbersStatement();

// The statements that fill the history, in order; `now` the time the history ends at.
std::vector<std::string> FillStatements(history::Seconds now);

}  // namespace nodulex::bench
