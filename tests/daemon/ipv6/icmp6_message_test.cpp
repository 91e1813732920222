// What the neighbour search makes of each ICMPv6 message it receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "daemon/ipv6/icmp6_message.h"

namespace nodulex {
namespace {

constexpr Ipv6Address kLinkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr Ipv6Address kGlobal = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr MacAddress kMac = {0x00, 0x00, 0x0c, 0x4d, 0x00, 0x01};

std::vector<uint8_t> Echo(uint8_t type) {
    const auto request = BuildEcho6Request();
    std::vector<uint8_t> message(request.begin(), request.end());
    message[0] = type;
    return message;
}

// A router advertisement with the given options after its 16 bytes.
std::vector<uint8_t> Advertisement(std::vector<uint8_t> options) {
    std::vector<uint8_t> message(16 + options.size(), 0);
    std::copy(options.begin(), options.end(), message.begin() + 16);
    message[0] = 134;
    return message;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> message, std::size_t size) {
    message.resize(size);
    return message;
}

const std::vector<uint8_t> kSourceOption = {1, 1, 0x00, 0x00, 0x0c, 0x4d, 0x00, 0x01};
const std::vector<uint8_t> kPrefixOption(32, 0);  // type 0 here; only its length matters

TEST(BuildEcho6Request, IsAnEchoRequestWithOurIdentifierAndSequence) {
    const auto request = BuildEcho6Request();
    EXPECT_EQ(request[0], 128);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0x54);
    EXPECT_EQ(request[5], 0x35);
    EXPECT_EQ(request[6], 0x01);
    EXPECT_EQ(request[7], 0x00);
}

TEST(ReadIcmp6Message, TakesOurEchoRepliesAndValidRouterAdvertisementsOnly) {
    using Kind = Icmp6Heard::Kind;
    std::vector<uint8_t> otherIdentifier = Echo(129);
    otherIdentifier[5] = 0x36;
    std::vector<uint8_t> prefixThenSource = kPrefixOption;
    prefixThenSource[1] = 4;
    prefixThenSource.insert(prefixThenSource.end(), kSourceOption.begin(), kSourceOption.end());
    std::vector<uint8_t> zeroLength = kSourceOption;
    zeroLength[1] = 0;
    std::vector<uint8_t> longerThanMessage = kSourceOption;
    longerThanMessage[1] = 2;
    std::vector<uint8_t> codeOne = Advertisement(kSourceOption);
    codeOne[1] = 1;
    struct Case {
        std::string what;
        std::vector<uint8_t> message;
        Icmp6Origin origin;
        Kind kind;
        std::optional<MacAddress> mac;
    };
    const std::vector<Case> cases = {
        {"our echo reply", Echo(129), {kGlobal, 64}, Kind::kEchoReply, {}},
        {"another program's echo reply", otherIdentifier, {kGlobal, 64}, Kind::kOther, {}},
        {"an echo request", Echo(128), {kLinkLocal, 64}, Kind::kOther, {}},
        {"a cut echo reply", Cut(Echo(129), 7), {kGlobal, 64}, Kind::kOther, {}},
        {"an advertisement with the source's MAC",
         Advertisement(kSourceOption),
         {kLinkLocal, 255},
         Kind::kRouterAdvertisement,
         kMac},
        {"the MAC after another option",
         Advertisement(prefixThenSource),
         {kLinkLocal, 255},
         Kind::kRouterAdvertisement,
         kMac},
        {"an advertisement without options",
         Advertisement({}),
         {kLinkLocal, 255},
         Kind::kRouterAdvertisement,
         {}},
        {"from a global address", Advertisement(kSourceOption), {kGlobal, 255}, Kind::kOther, {}},
        {"forwarded (hop limit below 255)",
         Advertisement(kSourceOption),
         {kLinkLocal, 254},
         Kind::kOther,
         {}},
        {"hop limit unknown", Advertisement(kSourceOption), {kLinkLocal, -1}, Kind::kOther, {}},
        {"code 1", codeOne, {kLinkLocal, 255}, Kind::kOther, {}},
        {"an option of length 0", Advertisement(zeroLength), {kLinkLocal, 255}, Kind::kOther, {}},
        {"an option past the end",
         Advertisement(longerThanMessage),
         {kLinkLocal, 255},
         Kind::kOther,
         {}},
        {"one byte of an option", Advertisement({1}), {kLinkLocal, 255}, Kind::kOther, {}},
        {"shorter than its fixed part",
         Cut(Advertisement({}), 15),
         {kLinkLocal, 255},
         Kind::kOther,
         {}},
        {"nothing", {}, {kLinkLocal, 255}, Kind::kOther, {}},
    };
    for (const Case& c : cases) {
        const Icmp6Heard heard = ReadIcmp6Message(c.message, c.origin);
        EXPECT_EQ(heard.kind, c.kind) << c.what;
        EXPECT_EQ(heard.mac, c.mac) << c.what;
    }
}

}  // namespace
}  // namespace nodulex
