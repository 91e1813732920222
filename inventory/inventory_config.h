// The inventory page's configuration: NX_Inventory.conf in the program's working directory,
// which names the database to read. One setting a line, "KEY = VALUE"; a line that starts with
// '#' is a comment, blank lines are ignored:
//   database = /var/lib/nodulex/Nodulex.db     (an SQLite file, or a PostgreSQL URL or
//                                               libpq connection string)
//   title = Inventory of the Example sites     (optional)
// The file fails closed: an unknown key, a key given twice, a line of any other kind or a
// missing database make it unusable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nodulex::inventory {

inline constexpr char kConfigFile[] = "NX_Inventory.conf";
inline constexpr char kDefaultTitle[] = "Nodulex inventory";

struct InventoryConfig {
    std::string database;
    std::string title = kDefaultTitle;

    bool operator==(const InventoryConfig&) const = default;
};

struct ConfigOutcome {
    std::optional<InventoryConfig> config;
    // Why there is none: the line and what is wrong with it. Never quotes a value, which may be
    // a connection string.
    std::string error;
};

ConfigOutcome ParseInventoryConfig(std::string_view text);

// Reads and parses the file at `path`.
ConfigOutcome ReadInventoryConfig(const std::string& path);

}  // namespace nodulex::inventory
