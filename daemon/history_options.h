// The daemon's options for its inventory history (see docs/database.md).
#pragma once

#include <optional>
#include <string>

#include "history/change_derivation.h"
#include "history/inventory_recorder.h"
#include "history/sqlite_inventory_store.h"
#include "history/store_location.h"

namespace nodulex {

inline constexpr char kDatabaseOption[] = "--database";
inline constexpr char kSiteOption[] = "--site";
inline constexpr char kKeepDaysOption[] = "--keep-days";
inline constexpr char kGoneAfterOption[] = "--gone-after";
inline constexpr char kOnChangeOption[] = "--on-change";
inline constexpr char kNoDatabase[] = "none";  // "--database none": no history

inline constexpr int kMaxKeepDays = 36500;       // a hundred years
inline constexpr int kMaxGoneAfter = 1'000'000;  // scans
using history::kMaxSiteLength;

struct HistoryOptions {
    // Where the history is kept; std::nullopt ("--database none"): none is kept.
    std::optional<history::StoreLocation> database = history::StoreLocation{
        history::StoreLocation::Kind::kSqliteFile, history::kDefaultDatabase};
    // The site's name in the history; empty: the machine's host name. Daemons that write into
    // one PostgreSQL database each need a name of their own.
    std::string site;
    int keepDays = history::kDefaultKeepDays;
    int goneAfter = history::kDefaultGoneAfter;
    // Run after each scan with changes, with the changes file as its one argument; empty: none.
    std::string onChange;
};

}  // namespace nodulex
