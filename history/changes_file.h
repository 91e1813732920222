// The list of one scan's changes that the post-scan script and the on-change program read: one
// change a line, its fields separated by tabs, in this order:
//   kind  mac  address  NetBIOS-name  host-name  vendor  old-mac  old-address  old-NetBIOS-name
//   old-host-name
// A field that does not apply is empty. Names from the network cannot add a tab or a line: every
// control character in them stands as '?'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_types.h"

namespace nodulex::history {

inline constexpr int kChangeFieldCount = 10;

// The whole file, "" for no change.
std::string ChangesFileText(const std::vector<Change>& changes);
// One line of it back (without its line end); std::nullopt for a line that is none.
std::optional<Change> ParseChangeLine(std::string_view line);

}  // namespace nodulex::history
