// The pages of the four-site inventory as the CGI program answers them: the real SQLite store
// filled with the four sites, a configuration naming it, and a GET of any query string.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "history/history_fixture.h"
#include "inventory/inventory_config.h"
#include "inventory/request_handling.h"
#include "tests/inventory/four_sites.h"
#include "tests/inventory/page_reading.h"

namespace nodulex::inventory::testing {

inline constexpr history::Seconds kFourSitesNow = 1'750'000'000;  // 2025-06-15T15:06:40Z

class FourSitesPageTest : public history::testing::HistoryFolder {
  protected:
    void SetUp() override {
        HistoryFolder::SetUp();
        store_ = OpenStore();
        ASSERT_NE(store_, nullptr);
        WriteFourSites(*store_, kFourSitesNow);
        Write(kConfigFile, "database = " + File(history::kDefaultDatabase) + "\ntitle = Sites\n");
    }

    CgiResponse Get(const std::string& query) {
        return ParseCgiResponse(
            HandleInventoryRequest({std::string("GET"), query}, File(kConfigFile), kFourSitesNow)
                .response);
    }

    std::unique_ptr<history::SqliteInventoryStore> store_;
};

}  // namespace nodulex::inventory::testing
