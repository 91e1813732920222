// The capture socket on the kernel's own ARP traffic between two network namespaces of the
// test's own.
#include "daemon/packet/arp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <vector>

#include "daemon/packet/arp_frame.h"
#include "tests/daemon/platform/netns_fixture.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;

// The same bytes as the address text given to v1 below; the two must change together.
constexpr HardwareAddress kPeerMac = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x02};
constexpr uint16_t kDiscardPort = 9;

// The host namespace provokes an ARP exchange with an ordinary UDP datagram and records what the
// capture takes. The frames are kept outside the lambda so that they can be checked after RunIn
// returns.
TEST(PacketArpSocket, ReceivesTheRepliesThatComeInAndNotTheRequestsThatGoOut) {
    if (!nstest::NetnsFixture::IsRoot()) {
        GTEST_SKIP() << "needs root: creates network namespaces";
    }
    nstest::NetnsFixture fixture;
    const std::string host = fixture.AddNamespace("host");
    const std::string peer = fixture.AddNamespace("peer");
    ASSERT_TRUE(
        fixture.AddVethPair(host, "v0", "02:4e:58:00:00:01", peer, "v1", "02:4e:58:00:00:02"));
    ASSERT_TRUE(fixture.Batch(host, "addr add 10.79.0.1/24 dev v0\n"));
    ASSERT_TRUE(fixture.Batch(peer, "addr add 10.79.0.2/24 dev v1\n"));
    std::vector<ArpFrame> frames;
    ASSERT_TRUE(fixture.RunIn(host, [&] {
        PacketArpSocket capture;
        // The capture must be open before the datagram is sent, or the peer's reply could pass
        // unseen.
        ASSERT_TRUE(capture.Open(static_cast<int>(if_nametoindex("v0"))));
        // A datagram to the peer makes the kernel ask for its MAC first.
        const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kDiscardPort);
        to.sin_addr.s_addr = inet_addr("10.79.0.2");
        // A result of 1 means that the one payload byte was accepted, not that it arrived. Nothing
        // needs to listen on the port, since only the address resolution matters here.
        ASSERT_EQ(sendto(udp, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
        close(udp);
        std::array<uint8_t, 64> buffer{};
        // The 500 ms apply to each wait, not to the whole loop: every frame starts a new wait, and
        // the loop ends after a silent one.
        while (capture.WaitReadable(std::chrono::microseconds(500ms)) > 0) {
            const long length = capture.Receive(buffer);
            ASSERT_GE(length, 0);
            if (length == 0) {
                break;
            }
            if (const auto frame =
                    ParseArpFrame(std::span(buffer).first(static_cast<std::size_t>(length)))) {
                frames.push_back(*frame);
            }
        }
        capture.Close();
        EXPECT_LT(capture.Receive(buffer), 0) << "closed";
    }));
    // The kernel's request left through v0 while the capture was open, so a count of exactly one
    // shows that outgoing packets are left out.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].operation, kArpReply);
    EXPECT_EQ(frames[0].senderMac, kPeerMac);
    EXPECT_EQ(frames[0].senderIp, inet_addr("10.79.0.2"));
    EXPECT_EQ(frames[0].targetIp, inet_addr("10.79.0.1"));
}

TEST(PacketArpSocket, AnInterfaceThatIsNotThereCannotBeOpened) {
    if (!nstest::NetnsFixture::IsRoot()) {
        GTEST_SKIP() << "needs root: creates network namespaces";
    }
    nstest::NetnsFixture fixture;
    const std::string host = fixture.AddNamespace("host");
    ASSERT_TRUE(fixture.RunIn(host, [&] {
        PacketArpSocket capture;
        // Cleared first so that ENODEV can only have been set from here on. The new namespace has
        // no interface with index 1000.
        errno = 0;
        EXPECT_FALSE(capture.Open(1000));
        EXPECT_EQ(errno, ENODEV);
    }));
}

}  // namespace
}  // namespace nodulex
