/*
 * Checks the fixed ICMP echo request, the checksum, and the filter that picks our reply out of
 * what a raw socket delivers. Byte arrays built by hand cover the message and the filter. The last
 * test sends the request through RawIcmpSocket, to another network namespace and over loopback,
 * while AwaitReply waits, receives and filters until the right answer or the deadline comes.
 * Addresses stay in network byte order throughout, as inet_addr returns them.
 */
#include "daemon/icmp_echo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "daemon/platform/icmp_socket.h"
#include "tests/daemon/platform/netns_fixture.h"

namespace nodulex {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BuildEchoRequest, TheFixedMessage) {
    const auto message = BuildEchoRequest();
    // 8 header bytes, 57 characters of text and a closing zero byte.
    ASSERT_EQ(message.size(), 66u);
    EXPECT_EQ(message[0], 8);  // echo request
    EXPECT_EQ(message[1], 0);
    EXPECT_EQ(Bytes(message.begin() + 4, message.begin() + 8), (Bytes{0x54, 0x35, 0x01, 0x00}));
    const std::string payload(reinterpret_cast<const char*>(message.data()) + 8, 57);
    EXPECT_EQ(payload, "Nodulex 2.8.0 ABCDEFGHIJKLMNOPRSTUVWXYZ 0123456789 Verify");
    EXPECT_EQ(message[65], 0);
    // The sum runs over the stored checksum as well, so a correct message gives 0; this covers
    // bytes 2 and 3, which no line above looks at.
    EXPECT_EQ(InternetChecksum(message), 0);
    EXPECT_EQ(message, BuildEchoRequest());  // the same for every probe
}

TEST(InternetChecksum, OnesComplementSumOfWords) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint16_t expected;
    };
    // The RFC row by hand: 0001 + f203 + f4f5 + f6f7 = 2ddf0, folded ddf0 + 2 = ddf2, inverted
    // 220d. In the last row ffff + ffff + 0001 = 1ffff folds to 10000, which is still 17 bits
    // wide; a second fold gives 0001 and so fffe.
    const Case cases[] = {
        {"nothing", {}, 0xffff},
        {"the RFC 1071 example", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        {"odd length: last byte as if followed by zero", {0x12, 0x34, 0x56}, 0x97cb},
        {"one byte", {0xab}, 0x54ff},
        {"all ones", Bytes(8, 0xff), 0x0000},
        {"a carry out of the first fold needs a second",
         {0xff, 0xff, 0xff, 0xff, 0x00, 0x01},
         0xfffe},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InternetChecksum(c.bytes), c.expected) << c.what;
    }
}

const uint32_t kProbed = inet_addr("10.79.0.2");

// An IPv4 datagram from `source` carrying an ICMP message; `optionWords` lengthens the header.
Bytes Datagram(uint32_t source, const Bytes& icmp, int optionWords = 0, uint8_t protocol = 1) {
    // Fields not set below stay zero, among them total length and header checksum; the accepted
    // cases show that the filter does without them.
    Bytes datagram(20 + 4 * static_cast<std::size_t>(optionWords), 0);
    // Version 4 in the high half, header length in 32-bit words in the low half: three option
    // words give 0x48, a 32-byte header.
    datagram[0] = static_cast<uint8_t>(0x40 | (5 + optionWords));
    datagram[8] = 64;
    datagram[9] = protocol;
    std::memcpy(datagram.data() + 12, &source, 4);
    const uint32_t destination = inet_addr("10.79.0.1");
    std::memcpy(datagram.data() + 16, &destination, 4);
    datagram.insert(datagram.end(), icmp.begin(), icmp.end());
    return datagram;
}

Bytes EchoReply() {
    const auto request = BuildEchoRequest();
    Bytes reply(request.begin(), request.end());
    // Only the type changes, from 8 to 0; the checksum is still the request's.
    reply[0] = 0;
    return reply;
}

TEST(IsEchoReplyFor, OnlyOurEchoReplyFromTheProbedAddress) {
    // Each of the next three copies changes a single byte of a good reply, so its row depends on
    // one check: identifier, sequence or code.
    Bytes otherIdentifier = EchoReply();
    otherIdentifier[5] = 0x36;
    Bytes otherSequence = EchoReply();
    otherSequence[6] = 0x02;
    Bytes nonzeroCode = EchoReply();
    nonzeroCode[1] = 1;
    const Bytes unreachable = {3, 1, 0, 0, 0, 0, 0, 0};
    Bytes version6 = Datagram(kProbed, EchoReply());
    version6[0] = 0x65;
    Bytes shortHeader = Datagram(kProbed, EchoReply());
    shortHeader[0] = 0x44;
    Bytes headerPastTheEnd = Datagram(kProbed, Bytes(8, 0));
    headerPastTheEnd[0] = 0x4f;  // 60-byte header in a 28-byte datagram
    const Bytes reply = Datagram(kProbed, EchoReply());
    // Bytes 20 to 27 are the ICMP header without payload. Its row expects true, so the payload
    // takes no part in the match.
    const Bytes headerOnly(reply.begin() + 20, reply.begin() + 28);
    const auto request = BuildEchoRequest();
    const Bytes ownRequest(request.begin(), request.end());

    struct Case {
        const char* what;
        Bytes datagram;
        bool expected;
    };
    // The last row has 24 + 7 = 31 bytes, more than the 28 that suffice without options, so the
    // size check must start from the actual header length.
    const Case cases[] = {
        {"echo reply from the probed address", reply, true},
        {"reply with header options", Datagram(kProbed, EchoReply(), 3), true},
        {"only the 8 ICMP header bytes", Datagram(kProbed, headerOnly), true},
        {"reply from another address", Datagram(inet_addr("10.79.0.3"), EchoReply()), false},
        {"destination unreachable from a router", Datagram(inet_addr("10.79.0.254"), unreachable),
         false},
        {"destination unreachable from the probed address", Datagram(kProbed, unreachable), false},
        {"our own request seen on loopback", Datagram(kProbed, ownRequest), false},
        {"another program's identifier", Datagram(kProbed, otherIdentifier), false},
        {"another sequence number", Datagram(kProbed, otherSequence), false},
        {"non-zero code", Datagram(kProbed, nonzeroCode), false},
        {"not ICMP", Datagram(kProbed, EchoReply(), 0, 17), false},
        {"IP version 6", version6, false},
        {"header length below 5 words", shortHeader, false},
        {"header length past the end", headerPastTheEnd, false},
        {"ICMP part of 7 bytes after options", Datagram(kProbed, Bytes(7, 0), 1), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsEchoReplyFor(c.datagram, kProbed), c.expected) << c.what;
    }
    // 28 is the shortest acceptable datagram, a 20-byte IP header and 8 bytes of ICMP; every
    // shorter cut must be refused.
    for (std::size_t length = 0; length < 28; ++length) {
        EXPECT_FALSE(IsEchoReplyFor({reply.data(), length}, kProbed)) << length << " bytes";
    }
    EXPECT_EQ(DatagramSource(reply), kProbed);
    // 19 bytes already contain the source field (12 to 15), yet without a whole IP header the
    // answer is 0.
    EXPECT_EQ(DatagramSource({reply.data(), 19}), 0u);
}

// Waits up to `limit` for our echo reply from `address`; counts the datagrams passed over.
bool AwaitReply(IcmpSocket& icmp, uint32_t address, std::chrono::milliseconds limit,
                int& passedOver) {
    // A fixed end point, so that datagrams passed over do not prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    uint8_t buffer[768];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        // WaitReadable gives 0 on timeout and a negative value on error; both end the wait.
        if (left.count() <= 0 || icmp.WaitReadable(left) <= 0) {
            return false;
        }
        const long length = icmp.Receive(buffer);
        if (length < 0) {
            return false;
        }
        if (IsEchoReplyFor({buffer, static_cast<std::size_t>(length)}, address)) {
            return true;
        }
        ++passedOver;
    }
}

TEST(RawIcmpSocket, EchoToAPeerAndOverLoopback) {
    if (!nstest::NetnsFixture::IsRoot()) {
        GTEST_SKIP() << "needs root: creates network namespaces and raw sockets";
    }
    nstest::NetnsFixture fixture;
    const std::string scanner = fixture.AddNamespace("scan");
    const std::string peer = fixture.AddNamespace("peer");
    ASSERT_FALSE(scanner.empty());
    ASSERT_FALSE(peer.empty());
    ASSERT_TRUE(
        fixture.AddVethPair(scanner, "v0", "02:4e:58:00:00:01", peer, "v1", "02:4e:58:00:00:02"));
    ASSERT_TRUE(fixture.Batch(scanner, "addr add 10.79.0.1/24 dev v0\n"));
    ASSERT_TRUE(fixture.Batch(peer, "addr add 10.79.0.2/24 dev v1\n"));

    ASSERT_TRUE(fixture.RunIn(scanner, [&] {
        // Opened inside the lambda, because a socket belongs to the namespace its thread is in at
        // creation.
        RawIcmpSocket icmp;
        ASSERT_TRUE(icmp.Open());
        const auto request = BuildEchoRequest();

        int passedOver = 0;
        icmp.Send(kProbed, request);
        EXPECT_TRUE(AwaitReply(icmp, kProbed, std::chrono::milliseconds(1000), passedOver));

        // Over loopback the socket first yields our own request, which is no answer.
        const uint32_t loopback = inet_addr("127.0.0.1");
        passedOver = 0;
        icmp.Send(loopback, request);
        EXPECT_TRUE(AwaitReply(icmp, loopback, std::chrono::milliseconds(1000), passedOver));
        EXPECT_EQ(passedOver, 1);

        // A silent neighbour: nothing arrives while the kernel is still asking by ARP.
        icmp.Send(inet_addr("10.79.0.77"), request);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(icmp.WaitReadable(std::chrono::milliseconds(100)), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

        // After Close both calls return a negative value, which keeps a closed socket apart from
        // the 0 of a quiet one.
        icmp.Close();
        EXPECT_LT(icmp.WaitReadable(std::chrono::microseconds(0)), 0);
        uint8_t buffer[16];
        EXPECT_LT(icmp.Receive(buffer), 0);
    }));
}

}  // namespace
}  // namespace nodulex
