/*
 * Runs ParseAllowedDaemons over a table of allow-list texts and compares the whole optional list
 * with the expected one. The table goes from texts without entries, through both separators, to
 * texts that are refused as a whole.
 */
#include "gateway/allowed_daemons.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nodulex {
namespace {

AllowedDaemon Entry(const char* address, uint16_t port) {
    // inet_addr gives network byte order while the port stays in host order; expected entries must
    // keep that mix to compare equal.
    return {inet_addr(address), port};
}

TEST(ParseAllowedDaemons, TakesBothEntryFormsAndRefusesEverythingElse) {
    using List = std::vector<AllowedDaemon>;
    struct Case {
        std::string text;
        // An empty list and std::nullopt are different results: blanks and comments alone parse to
        // no entries, while one bad line discards the good ones too.
        std::optional<List> daemons;
    };
    const Case cases[] = {
        {"", List{}},
        {"# only a comment\n\n \t\n", List{}},
        {"127.0.0.1:7651", List{Entry("127.0.0.1", 7651)}},
        {"  10.0.0.1\t7651  # the office\r\n192.0.2.7:1\n",
         List{Entry("10.0.0.1", 7651), Entry("192.0.2.7", 1)}},
        {"10.0.0.1:65535#no space before the comment", List{Entry("10.0.0.1", 65535)}},
        // Short and other forms of an address that a resolver would take are not entries.
        {"127.1:7651", std::nullopt},
        {"0x7f.0.0.1:7651", std::nullopt},
        {"localhost:7651", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:+7651", std::nullopt},
        {"127.0.0.1 : 7651", std::nullopt},
        {"127.0.0.1:7651:1", std::nullopt},
        {"127.0.0.1 7651 7652", std::nullopt},
        {"127.0.0.1:7651\nnonsense\n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseAllowedDaemons(c.text), c.daemons) << c.text;
    }
}

}  // namespace
}  // namespace nodulex
