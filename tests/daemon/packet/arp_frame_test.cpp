// The ARP packet reader over whatever bytes come in, and the builder it reads back.
#include "daemon/packet/arp_frame.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nodulex {
namespace {

constexpr HardwareAddress kSender = {0x00, 0x1b, 0x21, 0x4d, 0x00, 0x0a};
constexpr HardwareAddress kTarget = {0x00, 0x1b, 0x21, 0x4d, 0x00, 0x02};

// A reply from 10.77.0.10 to 10.77.0.2, as a packet socket of type SOCK_DGRAM gives it.
std::vector<uint8_t> Reply() {
    return {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02,         // Ethernet, IPv4, reply
            0x00, 0x1b, 0x21, 0x4d, 0x00, 0x0a, 10,   77,   0, 10,  // sender
            0x00, 0x1b, 0x21, 0x4d, 0x00, 0x02, 10,   77,   0, 2};  // target
}

std::vector<uint8_t> Changed(std::size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = Reply();
    bytes[at] = value;
    return bytes;
}

TEST(ArpFrameTest, ReadsEthernetIpv4PacketsAndRefusesEveryOther) {
    const ArpFrame reply{kArpReply, kSender, inet_addr("10.77.0.10"), kTarget,
                         inet_addr("10.77.0.2")};
    const std::vector<uint8_t> whole = Reply();
    std::vector<uint8_t> padded = whole;
    padded.resize(46, 0);  // Ethernet's minimum frame, as it arrives
    ArpFrame announcement = reply;
    announcement.operation = kArpRequest;
    announcement.targetIp = announcement.senderIp;
    announcement.targetMac = {};
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        std::optional<ArpFrame> read;
    };
    std::vector<Case> cases = {
        {"reply", whole, reply},
        {"padded", padded, reply},
        {"hardware type 6", Changed(1, 6), reply},
        {"announcement", BuildArpFrame(announcement), announcement},
        {"empty", {}, std::nullopt},
        {"header only", std::vector<uint8_t>(whole.begin(), whole.begin() + 8), std::nullopt},
        {"one byte short", std::vector<uint8_t>(whole.begin(), whole.end() - 1), std::nullopt},
        {"hardware type 0x0100", Changed(0, 1), std::nullopt},
        {"hardware type 7", Changed(1, 7), std::nullopt},
        {"protocol IPv6", Changed(2, 0x86), std::nullopt},
        {"hardware length 8", Changed(4, 8), std::nullopt},
        {"protocol length 16", Changed(5, 16), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseArpFrame(c.bytes), c.read) << c.what;
    }
    // Other operations are read as they are: the reader of the capture passes them over.
    EXPECT_EQ(ParseArpFrame(Changed(7, 4))->operation, 4);
    EXPECT_EQ(BuildArpFrame(reply), whole);
}

TEST(ArpFrameTest, AnAnnouncementNamesItsSenderAsTarget) {
    ArpFrame frame{kArpRequest, kSender, inet_addr("10.77.0.10"), {}, inet_addr("10.77.0.10")};
    EXPECT_TRUE(IsGratuitous(frame));
    frame.operation = kArpReply;
    EXPECT_TRUE(IsGratuitous(frame));
    frame.targetIp = inet_addr("10.77.0.2");
    EXPECT_FALSE(IsGratuitous(frame));
}

}  // namespace
}  // namespace nodulex
