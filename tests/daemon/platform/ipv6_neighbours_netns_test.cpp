// The IPv6 neighbour table read by netlink (recorded and constructed dumps), and the whole
// search against the kernel: a scanner and a peer in namespaces of their own, the real
// ICMPv6 socket and netlink table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemon/ipv6/icmp6_message.h"
#include "daemon/ipv6/ipv6_neighbours.h"
#include "daemon/platform/icmp6_socket.h"
#include "daemon/platform/neighbour_cache.h"
#include "fakes/fake_platform.h"
#include "tests/daemon/platform/netns_fixture.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSequence = 0x11223344;
constexpr int kIndex = 7;
constexpr MacAddress kPeerMac = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x02};
constexpr MacAddress kOtherMac = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x01};

Ipv6Address V6(const char* text) {
    Ipv6Address address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, address.data()), 1) << text;
    return address;
}

void Put(Bytes& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
    out.resize((out.size() + 3) & ~std::size_t{3});
}

// One netlink message about an IPv6 neighbour, as a dump carries it.
Bytes Neighbour(uint32_t sequence, int family, int index, uint16_t state, const char* address,
                const Bytes& lladdr, uint16_t type = RTM_NEWNEIGH) {
    Bytes body;
    ndmsg n{};
    n.ndm_family = static_cast<uint8_t>(family);
    n.ndm_ifindex = index;
    n.ndm_state = state;
    Put(body, &n, sizeof n);
    const auto attribute = [&](uint16_t kind, const void* data, std::size_t size) {
        rtattr a{static_cast<unsigned short>(sizeof(rtattr) + size), kind};
        Bytes one;
        one.insert(one.end(), reinterpret_cast<uint8_t*>(&a),
                   reinterpret_cast<uint8_t*>(&a) + sizeof a);
        one.insert(one.end(), static_cast<const uint8_t*>(data),
                   static_cast<const uint8_t*>(data) + size);
        Put(body, one.data(), one.size());
    };
    if (address != nullptr) {
        const Ipv6Address destination = V6(address);
        attribute(NDA_DST, destination.data(), destination.size());
    }
    if (!lladdr.empty()) {
        attribute(NDA_LLADDR, lladdr.data(), lladdr.size());
    }
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(sizeof h + body.size());
    h.nlmsg_type = type;
    h.nlmsg_flags = NLM_F_MULTI;
    h.nlmsg_seq = sequence;
    Bytes message;
    Put(message, &h, sizeof h);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

Bytes Done(uint32_t sequence, uint16_t type = NLMSG_DONE, int32_t code = 0) {
    nlmsghdr h{};
    h.nlmsg_len = sizeof h + sizeof code;
    h.nlmsg_type = type;
    h.nlmsg_seq = sequence;
    Bytes message;
    Put(message, &h, sizeof h);
    Put(message, &code, sizeof code);
    return message;
}

Bytes Join(std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

const Bytes kMac(kPeerMac.begin(), kPeerMac.end());

TEST(ParseIpv6NeighbourDump, KeepsTheValidEntriesOfTheInterfaceWithAMac) {
    struct Case {
        std::string what;
        Bytes datagram;
        std::vector<Ipv6Neighbour> kept;
        bool done;
        int errorCode;
    };
    const Ipv6Neighbour a{V6("fe80::2"), kPeerMac};
    const Ipv6Neighbour b{V6("fd00::2"), kPeerMac};
    const std::vector<Case> cases = {
        {"entries in every valid state",
         Join({Neighbour(kSequence, AF_INET6, kIndex, NUD_REACHABLE, "fe80::2", kMac),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_STALE, "fd00::2", kMac),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_DELAY, "fd00::3", kMac),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_PROBE, "fd00::4", kMac),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_PERMANENT, "fd00::5", kMac),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_NOARP, "fd00::6", kMac)}),
         {a,
          b,
          {V6("fd00::3"), kPeerMac},
          {V6("fd00::4"), kPeerMac},
          {V6("fd00::5"), kPeerMac},
          {V6("fd00::6"), kPeerMac}},
         false,
         0},
        {"failed, incomplete, without a MAC or a MAC of another size",
         Join({Neighbour(kSequence, AF_INET6, kIndex, NUD_FAILED, "fe80::7", kMac),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_INCOMPLETE, "fe80::8", {}),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_REACHABLE, "fe80::9", {}),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_REACHABLE, "fe80::a", {1, 2, 3, 4})}),
         {},
         false,
         0},
        {"another interface, IPv4, no address, a late reply, another type",
         Join({Neighbour(kSequence, AF_INET6, kIndex + 1, NUD_REACHABLE, "fe80::2", kMac),
               Neighbour(kSequence, AF_INET, kIndex, NUD_REACHABLE, nullptr, kMac),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_REACHABLE, nullptr, kMac),
               Neighbour(kSequence - 1, AF_INET6, kIndex, NUD_REACHABLE, "fe80::2", kMac),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_REACHABLE, "fe80::2", kMac,
                         RTM_DELNEIGH)}),
         {},
         false,
         0},
        {"the end of the dump",
         Join({Neighbour(kSequence, AF_INET6, kIndex, NUD_STALE, "fe80::2", kMac), Done(kSequence),
               Neighbour(kSequence, AF_INET6, kIndex, NUD_STALE, "fd00::2", kMac)}),
         {a},
         true,
         0},
        {"an error", Done(kSequence, NLMSG_ERROR, -EPERM), {}, true, -EPERM},
        {"the end of a late dump", Done(kSequence - 1), {}, false, 0},
        {"a cut message",
         [] {
             Bytes cut = Neighbour(kSequence, AF_INET6, kIndex, NUD_STALE, "fe80::2", kMac);
             cut.resize(cut.size() - 4);
             return cut;
         }(),
         {},
         false,
         0},
    };
    for (const Case& c : cases) {
        std::vector<Ipv6Neighbour> kept;
        const NeighbourDumpPart part = ParseIpv6NeighbourDump(c.datagram, kSequence, kIndex, kept);
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(part.done, c.done) << c.what;
        EXPECT_EQ(part.errorCode, c.errorCode) << c.what;
    }
}

// Every prefix of a dump is parsed without reading past it.
TEST(ParseIpv6NeighbourDump, NeverReadsPastAnyCut) {
    const Bytes whole =
        Join({Neighbour(kSequence, AF_INET6, kIndex, NUD_STALE, "fe80::2", kMac), Done(kSequence)});
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        std::vector<Ipv6Neighbour> kept;
        ParseIpv6NeighbourDump(cut, kSequence, kIndex, kept);
        EXPECT_LE(kept.size(), 1u);
    }
}

// A router advertisement from the peer's fe80::2 naming its MAC, sent as a router does.
void SendAdvertisement(int index) {
    const int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    ASSERT_GE(fd, 0);
    const int hops = 255;
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    source.sin6_scope_id = static_cast<uint32_t>(index);
    inet_pton(AF_INET6, "fe80::2", &source.sin6_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << errno;
    Bytes message(16, 0);
    message[0] = ND_ROUTER_ADVERT;
    message[4] = 64;  // current hop limit; router lifetime 0: not a default router
    message.insert(message.end(), {ND_OPT_SOURCE_LINKADDR, 1});
    message.insert(message.end(), kPeerMac.begin(), kPeerMac.end());
    sockaddr_in6 all{};
    all.sin6_family = AF_INET6;
    all.sin6_scope_id = static_cast<uint32_t>(index);
    inet_pton(AF_INET6, "ff02::1", &all.sin6_addr);
    EXPECT_EQ(sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&all),
                     sizeof all),
              static_cast<ssize_t>(message.size()))
        << errno;
    close(fd);
}

class Ipv6NeighboursNetns : public testing::Test {
  protected:
    void SetUp() override {
        if (!nstest::NetnsFixture::IsRoot()) {
            GTEST_SKIP() << "needs root: creates network namespaces";
        }
        scanner_ = fixture_.AddNamespace("scan");
        peer_ = fixture_.AddNamespace("peer");
        ASSERT_FALSE(scanner_.empty());
        ASSERT_FALSE(peer_.empty());
        ASSERT_TRUE(fixture_.AddVethPair(scanner_, "v0", "02:4e:58:00:00:0a", peer_, "v1",
                                         "02:4e:58:00:00:02"));
        ASSERT_TRUE(fixture_.Batch(scanner_,
                                   "addr add fe80::a/64 dev v0 nodad\n"
                                   "addr add fd00::a/64 dev v0 nodad\n"
                                   "link add name d0 type veth peer name d1\nlink set d0 up\n"
                                   "neigh replace fd00:1::5 lladdr 02:4e:58:00:00:02 dev d0 nud "
                                   "permanent\n"));
        ASSERT_TRUE(fixture_.Batch(peer_,
                                   "addr add fe80::2/64 dev v1 nodad\n"
                                   "addr add fd00::2/64 dev v1 nodad\n"));
    }

    nstest::NetnsFixture fixture_;
    std::string scanner_, peer_;
};

TEST_F(Ipv6NeighboursNetns, TheSocketHearsEchoRepliesFromBothKindsAndRouterAdvertisements) {
    ASSERT_TRUE(fixture_.RunIn(scanner_, [&] {
        RawIcmp6Socket socket;
        const int index = static_cast<int>(if_nametoindex("v0"));
        EXPECT_EQ(socket.OwnAddresses(index),
                  (std::vector<Ipv6Address>{V6("fe80::a"), V6("fd00::a")}));
        EXPECT_TRUE(socket.OwnAddresses(static_cast<int>(if_nametoindex("lo"))).size() <= 1);
        ASSERT_TRUE(socket.Open(index));
        const auto request = BuildEcho6Request();
        for (const Ipv6Address& source : socket.OwnAddresses(index)) {
            EXPECT_EQ(socket.SendAllNodes(source, request), 0);
        }
        std::thread router([&] {
            fixture_.RunIn(peer_, [&] {
                std::this_thread::sleep_for(20ms);
                SendAdvertisement(static_cast<int>(if_nametoindex("v1")));
            });
        });
        std::vector<std::string> replies;
        std::optional<MacAddress> routerMac;
        uint8_t buffer[1280];
        const auto until = std::chrono::steady_clock::now() + 500ms;
        while (std::chrono::steady_clock::now() < until) {
            if (socket.WaitReadable(10ms) <= 0) {
                continue;
            }
            Icmp6Origin origin;
            const long length = socket.Receive(buffer, origin);
            ASSERT_GE(length, 0);
            const Icmp6Heard heard =
                ReadIcmp6Message({buffer, static_cast<std::size_t>(length)}, origin);
            char text[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, origin.source.data(), text, sizeof text);
            if (heard.kind == Icmp6Heard::Kind::kEchoReply) {
                replies.push_back(text);
            } else if (heard.kind == Icmp6Heard::Kind::kRouterAdvertisement) {
                EXPECT_EQ(std::string(text), "fe80::2");
                routerMac = heard.mac;
            }
        }
        router.join();
        socket.Close();
        // The peer answers each echo from an address of the kind it was sent from; the
        // scanner's own answers come back over the loop too.
        std::sort(replies.begin(), replies.end());
        replies.erase(std::unique(replies.begin(), replies.end()), replies.end());
        EXPECT_EQ(replies, (std::vector<std::string>{"fd00::2", "fd00::a", "fe80::2", "fe80::a"}));
        EXPECT_EQ(routerMac, kPeerMac);
    }));
}

// The whole step on real parts, over two rounds: the rows of the peer's MAC get every address
// of it that the kernel learnt, the other rows none, and an entry of another interface stays
// out.
TEST_F(Ipv6NeighboursNetns, RowsGetThePeersLinkLocalAndUlaAddressesRoundAfterRound) {
    ASSERT_TRUE(fixture_.RunIn(scanner_, [&] {
        fakes::FakePlatform fake;
        NetlinkNeighbourCache neighbours;
        RawIcmp6Socket icmp6;
        Platform platform{fake.addresses, neighbours, fake.icmp,      fake.resolver,  fake.script,
                          fake.netbios,   fake.arp,   MachineClock(), fake.arpSender, icmp6};
        DaemonState state(platform);
        state.settings.PingTO = 1;
        const int index = static_cast<int>(if_nametoindex("v0"));
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            state.scan = ScanData{};
            HostTable& table = state.scan.hostTable;
            table.AppendSeparator();
            table.AppendRow("10.79.0.2", FormatMac(kPeerMac), "", "");
            table.AppendRow("10.79.0.3", FormatMac(kOtherMac), "", "");
            table.AppendRow("10.79.0.4", "0000-0c00-0004", "", "");
            const auto start = std::chrono::steady_clock::now();
            FindIpv6Neighbours(state, index, 1, table.rowCount());
            // Ends a quiet span after the answers, well before PingTO.
            EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
            ASSERT_TRUE(state.scan.discovered.contains(1));
            EXPECT_EQ(state.scan.discovered[1].ipv6,
                      (std::vector<std::string>{"fd00::2", "fe80::2"}));
            EXPECT_FALSE(state.scan.discovered.contains(2));
            EXPECT_FALSE(state.scan.discovered.contains(3));
            EXPECT_FALSE(state.toldIpv6Failure);
        }
    }));
}

}  // namespace
}  // namespace nodulex
