// The window sweep's packet socket between two network namespaces of the test's own: its
// broadcast request is answered, the answer reaches its capture while the capture is open and
// not between sweeps, and the kernel's neighbour cache learns nothing from either.
#include "daemon/packet/arp_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "daemon/packet/arp_frame.h"
#include "tests/daemon/platform/netns_fixture.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;

constexpr HardwareAddress kOwnMac = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x01};
constexpr HardwareAddress kPeerMac = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x02};

// The ARP packets the capture takes within `wait`.
std::vector<ArpFrame> Take(ArpSocket& capture, std::chrono::microseconds wait) {
    std::vector<ArpFrame> frames;
    std::array<uint8_t, 64> buffer{};
    while (capture.WaitReadable(wait) > 0) {
        const long length = capture.Receive(buffer);
        if (length <= 0) {
            break;
        }
        if (const auto frame =
                ParseArpFrame(std::span(buffer).first(static_cast<std::size_t>(length)))) {
            frames.push_back(*frame);
        }
    }
    return frames;
}

TEST(PacketArpSender, RequestIsAnsweredIntoItsCaptureOnlyWhileTheCaptureIsOpen) {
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
    std::vector<std::vector<ArpFrame>> sweeps;
    std::vector<ArpFrame> between;
    ASSERT_TRUE(fixture.RunIn(host, [&] {
        const int index = static_cast<int>(if_nametoindex("v0"));
        PacketArpSender sender;
        ASSERT_TRUE(sender.Open(index));
        EXPECT_EQ(sender.OwnMac(), kOwnMac);
        const ArpFrame request{
            kArpRequest, kOwnMac, inet_addr("10.79.0.1"), {}, inet_addr("10.79.0.2")};
        ArpSocket& capture = *sender.Capture();
        for (int sweep = 0; sweep < 2; ++sweep) {
            ASSERT_TRUE(sender.Open(index));  // as every sweep does: the socket is kept
            ASSERT_TRUE(capture.Open(index));
            ASSERT_EQ(sender.Send(BuildArpFrame(request)), 0);
            sweeps.push_back(Take(capture, 500ms));
            capture.Close();
            // Between sweeps an answer goes nowhere, and the next sweep does not see it.
            ASSERT_EQ(sender.Send(BuildArpFrame(request)), 0);
        }
        ASSERT_TRUE(capture.Open(index));
        between = Take(capture, 100ms);
        capture.Close();
    }));
    ASSERT_EQ(sweeps.size(), 2u);
    for (const auto& frames : sweeps) {
        ASSERT_EQ(frames.size(), 1u);  // the reply; never our own request
        EXPECT_EQ(frames[0].operation, kArpReply);
        EXPECT_EQ(frames[0].senderMac, kPeerMac);
        EXPECT_EQ(frames[0].senderIp, inet_addr("10.79.0.2"));
        EXPECT_EQ(frames[0].targetIp, inet_addr("10.79.0.1"));
    }
    EXPECT_TRUE(between.empty());
    // The kernel neither asked nor learnt: no entry for the peer.
    EXPECT_EQ(fixture.Output(host, "-4 neigh show dev v0"), "");
}

TEST(PacketArpSender, AnInterfaceThatIsNotThereCannotBeOpened) {
    if (!nstest::NetnsFixture::IsRoot()) {
        GTEST_SKIP() << "needs root: creates network namespaces";
    }
    nstest::NetnsFixture fixture;
    const std::string host = fixture.AddNamespace("host");
    ASSERT_TRUE(fixture.RunIn(host, [&] {
        PacketArpSender sender;
        errno = 0;
        EXPECT_FALSE(sender.Open(1000));
        EXPECT_EQ(errno, ENXIO);
        EXPECT_FALSE(sender.OwnMac());
        EXPECT_FALSE(sender.Capture()->Open(1000));
    }));
}

}  // namespace
}  // namespace nodulex
