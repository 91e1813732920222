// Reading the daemon's inventory database in LAN tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "history/history_fixture.h"

namespace nodulex::lan {

// One value of a query on the SQLite database at `path`, as text; "" when there is none.
inline std::string Sql(const std::string& path, const std::string& query) {
    return history::testing::SqliteValue(path, query);
}

// Waits until the database at `path` holds `scans` scans.
inline bool WaitForScans(const std::string& path, int scans,
                         std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Sql(path, "SELECT COUNT(*) FROM scans") != std::to_string(scans)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace nodulex::lan
