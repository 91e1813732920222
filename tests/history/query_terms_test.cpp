// What people type to ask the history.
#include "history/query_terms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace nodulex::history {
namespace {

// Feeds typed text to the readers of MAC addresses, history keys and points in time, and checks
// both the value that accepted text comes to and that the rest gives none. The time tests share a
// fixture that sets the zone to UTC and puts the old one back, as a date without a zone is read as
// local time. A test that changes TZ itself has to call tzset after it.
TEST(NormaliseMac, TakesTheUsualWritingsAndRefusesTheRest) {
    for (const char* text : {"00:1b:21:4d:00:02", "00:1B:21:4D:00:02", "00-1b-21-4d-00-02",
                             "001b.214d.0002", "001b-214d-0002", "001B214D0002"}) {
        EXPECT_EQ(NormaliseMac(text), "001b-214d-0002") << text;
    }
    // Near misses: a pair too few or too many, mixed separators, colons between groups of four, a
    // digit that is not hexadecimal, eleven digits, a leading space. Nothing is trimmed or filled
    // in.
    for (const char* text :
         {"", "00:1b:21:4d:00", "00:1b:21:4d:00:02:03", "00:1b-21:4d:00:02", "001b.214d-0002",
          "001b:214d:0002", "0g:1b:21:4d:00:02", "001b214d000", "10.77.0.2", " 001b214d0002"}) {
        EXPECT_FALSE(NormaliseMac(text).has_value()) << text;
    }
}

TEST(ParseHistoryKey, IsAMacOrADottedAddress) {
    const auto mac = ParseHistoryKey("00:50:56:00:0A:0B");
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(mac->kind, HistoryKey::Kind::kMac);
    EXPECT_EQ(mac->value, "0050-5600-0a0b");
    const auto ip = ParseHistoryKey("10.77.0.12");
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(ip->kind, HistoryKey::Kind::kAddress);
    EXPECT_EQ(ip->value, "10.77.0.12");
    for (const char* text : {"10.77.0.256", "10.1", "pc1.lan", "", "::1"}) {
        EXPECT_FALSE(ParseHistoryKey(text).has_value()) << text;
    }
}

class ParseSinceTest : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied, because setenv may overwrite what getenv points to. std::nullopt keeps an unset
        // TZ apart from an empty one, so TearDown can restore either.
        saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(ParseSinceTest, SpansDatesAndEpochSeconds) {
    constexpr Seconds kNow = 1'714'550'400;  // 2024-05-01 08:00:00 UTC
    struct Case {
        const char* text;
        std::optional<Seconds> since;
    };
    // A bare date means its midnight, 28,800 seconds before kNow. Of the two huge spans, the first
    // does not fit in 64 bits; the second does, at about 8.6e13 seconds, and is refused all the
    // same.
    const Case cases[] = {
        {"90s", kNow - 90},
        {"30m", kNow - 30 * 60},
        {"24h", kNow - 24 * 3600},
        {"7d", kNow - 7 * 86400},
        {"2w", kNow - 14 * 86400},
        {"0h", kNow},
        {"2024-05-01", 1'714'521'600},
        {"2024-05-01 08:30", 1'714'552'200},
        {"2024-05-01T08:30:15", 1'714'552'215},
        {"@1714550400", kNow},
        {"2024-02-30", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-05-01 25:00", std::nullopt},
        {"2024-05-01x08:30", std::nullopt},
        {"24", std::nullopt},
        {"h", std::nullopt},
        {"-3h", std::nullopt},
        {"3y", std::nullopt},
        {"99999999999999999999d", std::nullopt},
        {"999999999d", std::nullopt},
        {"@", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseSince(c.text, kNow), c.since) << c.text;
    }
}

TEST_F(ParseSinceTest, ATimeEndingInZIsUtcWhateverTheLocalZone) {
    setenv("TZ", "EST5", 1);  // five hours behind UTC, no summer time
    tzset();
    EXPECT_EQ(ParseSince("2024-05-01T08:30:15Z", 0), 1'714'552'215);
    EXPECT_EQ(ParseSince("2024-05-01 08:30Z", 0), 1'714'552'200);
    // Without the Z the text is local time: 08:30:15 in this zone is 13:30:15 UTC, 18,000 seconds
    // later.
    EXPECT_EQ(ParseSince("2024-05-01T08:30:15", 0), 1'714'552'215 + 5 * 3600);
    EXPECT_EQ(ParseSince("2024-02-30T08:30Z", 0), std::nullopt);
    EXPECT_EQ(ParseSince("2024-05-01T08:30ZZ", 0), std::nullopt);
    EXPECT_EQ(ParseSince("Z", 0), std::nullopt);
}

TEST_F(ParseSinceTest, IsoUtcIsWhatParseSinceReadsBackWhateverTheLocalZone) {
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(IsoUtc(1'714'552'215), "2024-05-01T08:30:15Z");
    // In this zone, a reader that ignored the Z would be five hours off.
    EXPECT_EQ(ParseSince(IsoUtc(1'714'552'215), 0), 1'714'552'215);
    EXPECT_EQ(IsoUtc(0), "");  // never
}

}  // namespace
}  // namespace nodulex::history
