// What the watch hands to the history of what it heard: news only, bounded by news and by the
// table, never by the traffic.
#include "daemon/watch/station_table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

namespace nodulex {
namespace {

using namespace std::chrono_literals;

StationHeard Station(uint8_t last, const char* ip = "10.77.0.50", const char* name = "") {
    return {{0x00, 0x1b, 0x21, 0x4d, 0x00, last}, inet_addr(ip), name, "", {}};
}

TEST(StationTableTest, HandsWhatIsNewChangedOrLongUnhandedAndNothingElse) {
    StationTable table;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    ASSERT_EQ(table.Hear(Station(1)), StationTable::Heard::kKept);
    EXPECT_EQ(table.TakeNews(t0), std::vector<StationHeard>{Station(1)}) << "a new station";
    for (int i = 0; i < 100; ++i) {
        table.Hear(Station(1));
    }
    EXPECT_TRUE(table.TakeNews(t0 + 1s).empty()) << "the same again is no news";
    // A DHCP name without an address keeps the address it gave before.
    StationHeard named = Station(1, "0.0.0.0", "phone-anna");
    named.ip = 0;
    table.Hear(named);
    EXPECT_TRUE(table.TakeNews(t0 + 2s).empty()) << "a change waits for its interval";
    EXPECT_EQ(table.TakeNews(t0 + kWatchChangeInterval),
              std::vector<StationHeard>{Station(1, "10.77.0.50", "phone-anna")});
    const auto later = t0 + kWatchChangeInterval;
    EXPECT_TRUE(table.TakeNews(later + kWatchRefreshInterval).empty()) << "not heard since";
    table.Hear(Station(1));
    EXPECT_TRUE(table.TakeNews(later + 1min).empty());
    EXPECT_EQ(table.TakeNews(later + kWatchRefreshInterval).size(), 1u) << "a refresh";
    table.Clear();
    table.Hear(Station(1));
    EXPECT_EQ(table.TakeNews(later + kWatchRefreshInterval + 1s).size(), 1u)
        << "after a scan every station is news once";
}

TEST(StationTableTest, TableAndHandOversAreBounded) {
    StationTable table;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    const auto numbered = [](std::size_t i) {
        StationHeard s = Station(0);
        s.mac[3] = static_cast<uint8_t>(i >> 8);
        s.mac[4] = static_cast<uint8_t>(i & 0xff);
        return s;
    };
    for (std::size_t i = 0; i < kMaxWatchStations; ++i) {
        ASSERT_EQ(table.Hear(numbered(i)), StationTable::Heard::kKept);
    }
    EXPECT_EQ(table.Hear(Station(0xfe)), StationTable::Heard::kDropped);
    EXPECT_EQ(table.size(), kMaxWatchStations);
    EXPECT_EQ(table.Hear(numbered(7)), StationTable::Heard::kKept) << "a known one still counts";
    // New stations reach the history at a bounded pace; all of them in the end.
    std::size_t handed = 0;
    for (int second = 0; handed < kMaxWatchStations; ++second) {
        const std::size_t news = table.TakeNews(t0 + std::chrono::seconds(second)).size();
        ASSERT_EQ(news, std::min(kMaxNewWatchStationsPerRecord, kMaxWatchStations - handed));
        handed += news;
    }
    EXPECT_TRUE(table.TakeNews(t0 + 1h).empty());
}

}  // namespace
}  // namespace nodulex
