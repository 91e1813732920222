// What the watch takes from one packet, and the rows it hands to the history.
#include "daemon/watch/watch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/manufacturer_list.h"
#include "daemon/packet/arp_frame.h"

namespace nodulex {
namespace {

// The low bit of the first octet is clear, so both MACs are unicast, unlike the group MAC that a
// case below expects to be refused. They differ only in the last octet, so a test passes only if
// the whole address is compared.
constexpr HardwareAddress kStation = {0x00, 0x1b, 0x21, 0x4d, 0x00, 0x3c};
constexpr HardwareAddress kOwn = {0x00, 0x1b, 0x21, 0x4d, 0x00, 0x02};

const WatchInterface kInterface{3, inet_addr("10.77.0.2"), 0xffffff00};

// The target's MAC stays all zero, in replies too, since the tests look only at what the sender
// says of itself. Equal sender and target addresses make an announcement.
std::vector<uint8_t> Arp(uint16_t operation, const HardwareAddress& sender, const char* senderIp,
                         const char* targetIp) {
    return BuildArpFrame({operation, sender, inet_addr(senderIp), {}, inet_addr(targetIp)});
}

// A DISCOVER from kStation named "phone-anna", in IPv4 and UDP, as the socket gives it.
std::vector<uint8_t> Discover(uint8_t type = 1, bool namesServer = true) {
    // The first three bytes say a request, Ethernet, and a MAC of six bytes; the client's MAC
    // belongs at offset 28.
    std::vector<uint8_t> bootp(240, 0);
    bootp[0] = 1;
    bootp[1] = 1;
    bootp[2] = 6;
    std::copy(kStation.begin(), kStation.end(), bootp.begin() + 28);
    // The cookie; the message type; option 50, 10.77.0.60; option 12, the name; the end.
    const uint8_t tail[] = {99, 130, 83,  99,  53,  1,   type, 50,  4,   10,  77,  0,   60,
                            12, 10,  'p', 'h', 'o', 'n', 'e',  '-', 'a', 'n', 'n', 'a', 255};
    // The fixed part of the message is 236 bytes long. Cutting the last four zeros puts the cookie
    // at offset 236, where the options area begins; the MAC at 28 to 33 is untouched.
    bootp.resize(236);
    bootp.insert(bootp.end(), std::begin(tail), std::end(tail));
    if (namesServer) {
        // Option 54, the server 10.77.0.1, before the end.
        const uint8_t server[] = {54, 4, 10, 77, 0, 1};
        // The last byte is the end option, 255, and a reader stops there, so the server must go in
        // front of it.
        bootp.insert(bootp.end() - 1, std::begin(server), std::end(server));
    }
    constexpr std::size_t kHeaders = 28;  // IPv4 and UDP
    // With the server named, the tail gives 236 + 26 + 6 = 268 bytes and a total of 296, or
    // 0x0128, stored high byte first as 0x01 and 0x28. The UDP length leaves out the 20 bytes of
    // IPv4 header: 276, or 0x0114.
    const std::size_t total = kHeaders + bootp.size();
    std::vector<uint8_t> packet(total, 0);
    // Version 4 with a header of five 32-bit words, so UDP starts at byte 20. The checksums and
    // both IPv4 addresses stay zero.
    packet[0] = 0x45;
    packet[2] = static_cast<uint8_t>(total >> 8);
    packet[3] = static_cast<uint8_t>(total & 0xff);
    packet[9] = 17;
    // Only the low bytes of the ports are set, from the client's 68 to the server's 67; their high
    // bytes are already zero.
    packet[21] = 68;
    packet[23] = 67;
    packet[24] = static_cast<uint8_t>((total - 20) >> 8);
    packet[25] = static_cast<uint8_t>((total - 20) & 0xff);
    std::copy(bootp.begin(), bootp.end(), packet.begin() + kHeaders);
    return packet;
}

TEST(WatchTest, TakesTheStationAndTheAddressItClaimsOnItsSegment) {
    const HardwareAddress group = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    const std::vector<HardwareAddress> own = {kOwn};
    // An empty `ip` stands for a station heard without a claimed address, which is compared as 0.
    // `ip` and `name` are not looked at when `kept` is false.
    struct Case {
        std::string what;
        HeardKind kind;
        std::vector<uint8_t> packet;
        bool kept;
        std::string ip;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"announcement", HeardKind::kArp, Arp(kArpRequest, kStation, "10.77.0.60", "10.77.0.60"),
         true, "10.77.0.60", ""},
        {"request", HeardKind::kArp, Arp(kArpRequest, kStation, "10.77.0.60", "10.77.0.1"), true,
         "10.77.0.60", ""},
        {"reply", HeardKind::kArp, Arp(kArpReply, kStation, "10.77.0.60", "10.77.0.2"), true,
         "10.77.0.60", ""},
        {"probe from 0.0.0.0: the MAC only", HeardKind::kArp,
         Arp(kArpRequest, kStation, "0.0.0.0", "10.77.0.60"), true, "", ""},
        {"an address of another subnet: the MAC only", HeardKind::kArp,
         Arp(kArpRequest, kStation, "192.0.2.7", "192.0.2.7"), true, "", ""},
        {"another operation", HeardKind::kArp, Arp(3, kStation, "10.77.0.60", "10.77.0.60"), false,
         "", ""},
        {"a group MAC", HeardKind::kArp, Arp(kArpRequest, group, "10.77.0.60", "10.77.0.60"), false,
         "", ""},
        {"the machine's own", HeardKind::kArp, Arp(kArpReply, kOwn, "10.77.0.2", "10.77.0.60"),
         false, "", ""},
        {"a cut ARP packet", HeardKind::kArp, std::vector<uint8_t>(10, 1), false, "", ""},
        {"DHCP discover: no address yet", HeardKind::kIpv4, Discover(), true, "", "phone-anna"},
        {"DHCP request: the offer it takes", HeardKind::kIpv4, Discover(3), true, "10.77.0.60",
         "phone-anna"},
        {"DHCP request naming no server: a wish, no claim", HeardKind::kIpv4, Discover(3, false),
         true, "", "phone-anna"},
        {"ARP bytes taken as IPv4", HeardKind::kIpv4,
         Arp(kArpRequest, kStation, "10.77.0.60", "10.77.0.60"), false, "", ""},
        {"DHCP bytes taken as ARP", HeardKind::kArp, Discover(), false, "", ""},
        {"neither", HeardKind::kNone, Discover(), false, "", ""},
    };
    for (const Case& c : cases) {
        // A fresh result for each case, so that an address or name from an earlier packet cannot
        // satisfy a later one.
        StationHeard heard;
        ASSERT_EQ(HeardFromPacket(c.kind, c.packet, kInterface, own, heard), c.kept) << c.what;
        if (!c.kept) {
            continue;
        }
        EXPECT_EQ(heard.mac, kStation) << c.what;
        EXPECT_EQ(heard.ip, c.ip.empty() ? 0u : inet_addr(c.ip.c_str())) << c.what;
        EXPECT_EQ(heard.dhcpName, c.name) << c.what;
    }
}

// A multicast DNS announcement from `source` (to 224.0.0.251 unless `to`), in IPv4 and UDP:
// the PTR of its reverse name, its A record and one _ipp._tcp instance on it.
std::vector<uint8_t> Announcement(const char* source, const char* to = "224.0.0.251") {
    // Writes a name as DNS labels, each after its length, then a zero: "printer-2f.local" becomes
    // 10, "printer-2f", 5, "local", 0. The text must not be empty or end in a dot, or an extra
    // zero would end the name early.
    const auto name = [](std::vector<uint8_t>& out, const std::string& text) {
        std::size_t at = 0;
        while (at <= text.size()) {
            // The last label has no dot after it; the minimum turns "not found" into the end of
            // the text, and `at` then passes the size and ends the loop.
            const std::size_t dot = std::min(text.find('.', at), text.size());
            out.push_back(static_cast<uint8_t>(dot - at));
            out.insert(out.end(), text.begin() + static_cast<long>(at),
                       text.begin() + static_cast<long>(dot));
            at = dot + 1;
        }
        out.push_back(0);
    };
    // After the owner come the type, class 1 with the top bit mDNS uses for cache flush, a
    // lifetime of 120 seconds and the data length. The length's high byte is fixed at zero, so
    // `data` may hold at most 255 bytes.
    const auto record = [&](std::vector<uint8_t>& out, const std::string& owner, uint8_t type,
                            const std::vector<uint8_t>& data) {
        name(out, owner);
        const uint8_t fields[] = {0, type, 0x80, 1, 0,
                                  0, 0,    120,  0, static_cast<uint8_t>(data.size())};
        out.insert(out.end(), std::begin(fields), std::end(fields));
        out.insert(out.end(), data.begin(), data.end());
    };
    const uint32_t address = inet_addr(source);
    const auto* a = reinterpret_cast<const uint8_t*>(&address);
    // Flags 0x8400 mark an authoritative response. The 4 is the answer count and must match the
    // number of `record` calls below.
    std::vector<uint8_t> dns = {0, 0, 0x84, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    std::vector<uint8_t> host;
    name(host, "printer-2f.local");
    record(dns,
           std::to_string(a[3]) + "." + std::to_string(a[2]) + "." + std::to_string(a[1]) + "." +
               std::to_string(a[0]) + ".in-addr.arpa",
           12, host);
    record(dns, "printer-2f.local", 1, {a[0], a[1], a[2], a[3]});
    std::vector<uint8_t> instance;
    name(instance, "Office._ipp._tcp.local");
    record(dns, "_ipp._tcp.local", 12, instance);
    // Priority 0, weight 0 and port 0x0277, which is 631; the host name follows, in full rather
    // than as a compression pointer.
    std::vector<uint8_t> srv = {0, 0, 0, 0, 2, 0x77};
    srv.insert(srv.end(), host.begin(), host.end());
    record(dns, "Office._ipp._tcp.local", 33, srv);
    const std::size_t total = 28 + dns.size();
    std::vector<uint8_t> packet(28, 0);
    packet[0] = 0x45;
    packet[2] = static_cast<uint8_t>(total >> 8);
    packet[3] = static_cast<uint8_t>(total & 0xff);
    packet[9] = 17;
    const uint32_t destination = inet_addr(to);
    std::memcpy(&packet[12], &address, 4);
    std::memcpy(&packet[16], &destination, 4);
    packet[20] = packet[22] = 0x14;  // port 5353
    packet[21] = packet[23] = 0xe9;
    packet[24] = static_cast<uint8_t>((total - 20) >> 8);
    packet[25] = static_cast<uint8_t>((total - 20) & 0xff);
    packet.insert(packet.end(), dns.begin(), dns.end());
    return packet;
}

TEST(WatchTest, AnMdnsAnnouncementGivesItsSendersNameAndServices) {
    const std::vector<HardwareAddress> own = {kOwn};
    StationHeard heard;
    // An mDNS packet carries no MAC in its IPv4 part, so the sender's is handed over as the last
    // argument.
    ASSERT_TRUE(HeardFromPacket(HeardKind::kIpv4, Announcement("10.77.0.60"), kInterface, own,
                                heard, kStation));
    EXPECT_EQ(heard.mac, kStation);
    EXPECT_EQ(heard.ip, inet_addr("10.77.0.60"));
    EXPECT_EQ(heard.discovery.mdnsName, "printer-2f.local");
    // The instance name is split: the type loses ".local" and the instance keeps only its own
    // label.
    EXPECT_EQ(heard.discovery.services, (std::vector<history::Service>{{"_ipp._tcp", "Office"}}));
    EXPECT_EQ(heard.discovery.kind, "printer");
    // From another subnet, to a unicast address, from the machine itself: nothing.
    EXPECT_FALSE(HeardFromPacket(HeardKind::kIpv4, Announcement("192.0.2.7"), kInterface, own,
                                 heard, kStation));
    EXPECT_FALSE(HeardFromPacket(HeardKind::kIpv4, Announcement("10.77.0.60", "10.77.0.2"),
                                 kInterface, own, heard, kStation));
    EXPECT_FALSE(HeardFromPacket(HeardKind::kIpv4, Announcement("10.77.0.60"), kInterface, own,
                                 heard, kOwn));
    // The table merges what several announcements say, and a row carries it.
    StationTable table;
    StationHeard first = heard;
    ASSERT_TRUE(HeardFromPacket(HeardKind::kIpv4, Announcement("10.77.0.60"), kInterface, own,
                                first, kStation));
    StationHeard second = first;
    // Same MAC and address, but no name, another service and another kind. The merge must keep the
    // name despite the empty one, hold both services and leave the kind at "printer".
    second.discovery = {"", {{"_ssh._tcp", "shell"}}, "computer", {}};
    table.Hear(first);
    table.Hear(second);
    const auto news = table.TakeNews(std::chrono::steady_clock::now());
    // Two hearings of one MAC make one item of news; the assertion also guards the indexing below.
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].discovery.mdnsName, "printer-2f.local");
    EXPECT_EQ(news[0].discovery.services.size(), 2u);
    EXPECT_EQ(news[0].discovery.kind, "printer");
    ManufacturerList makers;
    EXPECT_EQ(WatchRows(news, makers)[0].discovery, news[0].discovery);
}

TEST(WatchTest, RowsCarryTheMacAsReportsSpellItAndTheirTexts) {
    ManufacturerList makers;
    StationHeard named{kStation, inet_addr("10.77.0.60"), "phone-anna", "android-dhcp-13", {}};
    StationHeard silent{kOwn, 0, "", "", {}};
    const std::vector<history::ScanRow> rows = WatchRows({named, silent}, makers);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rowNumber, 0);
    EXPECT_EQ(rows[0].mac, "001b-214d-003c");
    EXPECT_EQ(rows[0].ip, "10.77.0.60");
    EXPECT_EQ(rows[0].dhcpName, "phone-anna");
    EXPECT_EQ(rows[0].vendorClass, "android-dhcp-13");
    // Rows are numbered from zero in the order the stations were given.
    EXPECT_EQ(rows[1].rowNumber, 1);
    EXPECT_EQ(rows[1].ip, "") << "it named no address of its own";
}

}  // namespace
}  // namespace nodulex
