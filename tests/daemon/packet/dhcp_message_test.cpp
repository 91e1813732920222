// The DHCP client-message reader over whatever an IPv4 packet socket gives: the three kinds a
// client sends, the fields the watch keeps, and every way the bytes can be cut or lie.
#include "daemon/packet/dhcp_message.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace nodulex {
namespace {

constexpr HardwareAddress kClient = {0x00, 0x03, 0x93, 0x4d, 0x00, 0x0a};

using Bytes = std::vector<uint8_t>;

void AddOption(Bytes& bytes, uint8_t code, const Bytes& value) {
    bytes.push_back(code);
    bytes.push_back(static_cast<uint8_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A BOOTREQUEST from kClient with the options given (and an end option after them).
Bytes Message(const std::vector<std::pair<uint8_t, Bytes>>& options, uint32_t ciaddr = 0) {
    Bytes bytes(240, 0);
    bytes[0] = 1;  // BOOTREQUEST
    bytes[1] = 1;  // Ethernet
    bytes[2] = 6;
    std::memcpy(bytes.data() + 12, &ciaddr, 4);
    std::copy(kClient.begin(), kClient.end(), bytes.begin() + 28);
    const uint8_t cookie[] = {99, 130, 83, 99};
    std::copy(std::begin(cookie), std::end(cookie), bytes.begin() + 236);
    for (const auto& [code, value] : options) {
        AddOption(bytes, code, value);
    }
    bytes.push_back(255);
    return bytes;
}

Bytes Discover() {
    return Message({{53, {1}}, {12, Text("phone-anna")}, {60, Text("android-dhcp-13")}});
}

// `payload` in UDP from 68 to 67 in IPv4, with an IPv4 header of `headerWords` 32-bit words.
Bytes Packet(const Bytes& payload, int headerWords = 5) {
    const std::size_t header = static_cast<std::size_t>(headerWords) * 4;
    Bytes bytes(header + 8, 0);
    const std::size_t total = bytes.size() + payload.size();
    bytes[0] = static_cast<uint8_t>(0x40 | headerWords);
    bytes[2] = static_cast<uint8_t>(total >> 8);
    bytes[3] = static_cast<uint8_t>(total & 0xff);
    bytes[8] = 64;
    bytes[9] = 17;
    bytes[header + 1] = 68;
    bytes[header + 3] = 67;
    const std::size_t udp = 8 + payload.size();
    bytes[header + 4] = static_cast<uint8_t>(udp >> 8);
    bytes[header + 5] = static_cast<uint8_t>(udp & 0xff);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes Changed(Bytes bytes, std::size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

DhcpClientMessage Expected(uint8_t type, std::string name = "", std::string vendor = "") {
    DhcpClientMessage m;
    m.type = type;
    m.clientMac = kClient;
    m.hostName = std::move(name);
    m.vendorClass = std::move(vendor);
    return m;
}

TEST(DhcpMessageTest, ReadsTheClientKindsAndTheirFields) {
    DhcpClientMessage request = Expected(kDhcpRequest, "laptop");
    request.requestedIp = inet_addr("10.77.0.50");
    request.serverId = inet_addr("10.77.0.1");
    DhcpClientMessage inform = Expected(kDhcpInform);
    inform.clientIp = inet_addr("10.77.0.51");
    const std::string longName(80, 'n');
    struct Case {
        std::string what;
        Bytes bytes;
        std::optional<DhcpClientMessage> read;
    };
    const std::vector<Case> cases = {
        {"discover", Discover(), Expected(kDhcpDiscover, "phone-anna", "android-dhcp-13")},
        {"request",
         Message({{53, {3}}, {50, {10, 77, 0, 50}}, {54, {10, 77, 0, 1}}, {12, Text("laptop")}}),
         request},
        {"inform", Message({{53, {8}}}, inet_addr("10.77.0.51")), inform},
        {"padding and a NUL after the name",
         Message({{0, {}}, {53, {1}}, {12, Text(std::string("pc\0", 3))}}),
         Expected(kDhcpDiscover, "pc")},
        {"control characters and Latin-1", Message({{53, {1}}, {12, Text("a\nb\x1b\xe9")}}),
         Expected(kDhcpDiscover, "a?b?\xc3\xa9")},
        {"a long name is cut", Message({{53, {1}}, {12, Text(longName)}}),
         Expected(kDhcpDiscover, std::string(kMaxDhcpTextBytes, 'n'))},
        {"the first copy of an option counts",
         Message({{53, {1}}, {12, Text("one")}, {12, Text("two")}, {53, {3}}}),
         Expected(kDhcpDiscover, "one")},
        {"a requested address of another length is passed over",
         Message({{53, {1}}, {50, {10, 77, 0}}}), Expected(kDhcpDiscover)},
        {"an option cut at the end ends the options",
         [] {
             Bytes b = Message({{53, {1}}, {12, Text("kept")}});
             b.pop_back();  // the end option
             b.push_back(60);
             b.push_back(40);
             b.push_back('x');
             return b;
         }(),
         Expected(kDhcpDiscover, "kept")},
        {"no end option",
         [] {
             Bytes b = Message({{53, {1}}});
             b.pop_back();
             return b;
         }(),
         Expected(kDhcpDiscover)},
        {"an offer's type", Message({{53, {2}}}), std::nullopt},
        {"an ack's type", Message({{53, {5}}}), std::nullopt},
        {"no message type", Message({{12, Text("x")}}), std::nullopt},
        {"a message type of two bytes", Message({{53, {1, 1}}}), std::nullopt},
        {"options after the end",
         [] {
             Bytes b = Message({});
             AddOption(b, 53, {1});
             return b;
         }(),
         std::nullopt},
        {"BOOTREPLY", Changed(Discover(), 0, 2), std::nullopt},
        {"hardware type 6", Changed(Discover(), 1, 6), std::nullopt},
        {"hardware length 16", Changed(Discover(), 2, 16), std::nullopt},
        {"no magic cookie", Changed(Discover(), 236, 0), std::nullopt},
        {"cut before the options",
         [] {
             Bytes b = Discover();
             b.resize(239);
             return b;
         }(),
         std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDhcpClientMessage(c.bytes), c.read) << c.what;
        EXPECT_EQ(ParseDhcpClientPacket(Packet(c.bytes)), c.read) << c.what << " in IPv4";
    }
}

TEST(DhcpMessageTest, ReadsOnlyWholeUnfragmentedDatagramsFromTheClientPort) {
    const std::optional<DhcpClientMessage> read =
        Expected(kDhcpDiscover, "phone-anna", "android-dhcp-13");
    const Bytes packet = Packet(Discover());
    Bytes padded = packet;
    padded.resize(packet.size() + 18, 0);  // Ethernet padding past the IP total length
    Bytes udpShorter = packet;
    udpShorter[25] = static_cast<uint8_t>(udpShorter[25] - 1);  // the UDP length, low byte
    struct Case {
        std::string what;
        Bytes bytes;
        std::optional<DhcpClientMessage> read;
    };
    const std::vector<Case> cases = {
        {"plain", packet, read},
        {"with IP options", Packet(Discover(), 7), read},
        {"padded", padded, read},
        {"version 6", Changed(packet, 0, 0x65), std::nullopt},
        {"header length 4 words", Changed(packet, 0, 0x44), std::nullopt},
        {"header longer than the packet", Changed(packet, 0, 0x4f), std::nullopt},
        {"TCP", Changed(packet, 9, 6), std::nullopt},
        {"more fragments", Changed(packet, 6, 0x20), std::nullopt},
        {"a later fragment", Changed(packet, 7, 1), std::nullopt},
        {"total length past the bytes", Changed(packet, 2, 0x7f), std::nullopt},
        {"total length below the headers", Changed(Changed(packet, 2, 0), 3, 27), std::nullopt},
        {"from the server port", Changed(packet, 21, 67), std::nullopt},
        {"to the client port", Changed(packet, 23, 68), std::nullopt},
        {"UDP length past the packet", Changed(packet, 24, 0x7f), std::nullopt},
        {"UDP length below its header", Changed(Changed(packet, 24, 0), 25, 7), std::nullopt},
        {"UDP length cuts the message", udpShorter, read},  // the end option is cut off only
        {"header only", Bytes(packet.begin(), packet.begin() + 20), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDhcpClientPacket(c.bytes), c.read) << c.what;
    }
}

TEST(DhcpMessageTest, ClaimedAddressIsTheHeldOneOrTheOfferARequestTakes) {
    DhcpClientMessage m = Expected(kDhcpDiscover);
    m.requestedIp = inet_addr("10.77.0.50");
    EXPECT_EQ(ClaimedAddress(m), 0u) << "a discover only wishes";
    m.type = kDhcpRequest;
    EXPECT_EQ(ClaimedAddress(m), 0u) << "a request naming no server only hopes for its old lease";
    m.serverId = inet_addr("10.77.0.1");
    EXPECT_EQ(ClaimedAddress(m), inet_addr("10.77.0.50")) << "it takes that server's offer";
    m.clientIp = inet_addr("10.77.0.51");
    EXPECT_EQ(ClaimedAddress(m), inet_addr("10.77.0.51")) << "a renewal names its own";
    m.type = kDhcpInform;
    EXPECT_EQ(ClaimedAddress(m), inet_addr("10.77.0.51"));
}

}  // namespace
}  // namespace nodulex
