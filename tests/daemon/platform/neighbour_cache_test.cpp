/*
 * Checks the parsing of netlink neighbour messages, the rules for which entry states count, and
 * the live cache against a real kernel. Recorded datagrams and ones assembled by small builder
 * functions go through ParseNeighbourReply, which looks for the answer to one sequence number and
 * address, and ParseNeighbourNotices, which collects unrequested multicasts. The live tests build
 * two namespaces as root: an entry is forgotten, provoked so that the kernel asks by ARP, and then
 * found either by polling Read or through notifications, which need Listen before Provoke.
 */
#include "daemon/platform/neighbour_cache.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/daemon/platform/netns_fixture.h"

namespace nodulex {
namespace {

using Bytes = std::vector<uint8_t>;

// The recorded replies carry this sequence, so the constructed ones use it too and one call can
// accept both.
constexpr uint32_t kSequence = 0x11223344;
const uint32_t kTarget = inet_addr("10.79.0.2");
constexpr MacAddress kPeerMac = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x02};

// Replies as the kernel sent them to an RTM_GETNEIGH with sequence 0x11223344 for 10.79.0.2
// (a REACHABLE entry) and for the absent 10.79.0.3 (ENOENT).
const Bytes kRecordedReachable = {
    0x4c, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0xfe, 0x50, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01, 0x00,
    0x0a, 0x4f, 0x00, 0x02, 0x0a, 0x00, 0x02, 0x00, 0x02, 0x4e, 0x58, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
const Bytes kRecordedAbsent = {
    0x38, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0xff, 0x50,
    0x00, 0x00, 0xfe, 0xff, 0xff, 0xff, 0x24, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x01, 0x00,
    0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x0a, 0x4f, 0x00, 0x03};

// Replies to the same request for entries an administrator set with
// `ip neigh replace 10.79.0.2 lladdr 02:4e:58:00:00:09 dev v0 nud permanent` (then `nud noarp`).
constexpr MacAddress kPinnedMac = {0x02, 0x4e, 0x58, 0x00, 0x00, 0x09};
const Bytes kRecordedPermanent = {
    0x4c, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0xeb, 0x56, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01, 0x00,
    0x0a, 0x4f, 0x00, 0x02, 0x0a, 0x00, 0x02, 0x00, 0x02, 0x4e, 0x58, 0x00, 0x00, 0x09, 0x00, 0x00,
    0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x03, 0x00, 0x0d, 0x00, 0x00, 0x00,
    0x0d, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kRecordedNoarp = {
    0x4c, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x1d, 0x57, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01, 0x00,
    0x0a, 0x4f, 0x00, 0x02, 0x0a, 0x00, 0x02, 0x00, 0x02, 0x4e, 0x58, 0x00, 0x00, 0x09, 0x00, 0x00,
    0x08, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x03, 0x00, 0x0c, 0x00, 0x00, 0x00,
    0x1b, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// Notifications as the kernel multicast them to the neighbour group while 10.79.0.2 was asked
// for and answered, and 10.79.0.77 was asked for and forgotten unanswered (FAILED, then the
// deletion).
const Bytes kNoticeReachable = {
    0x4c, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01, 0x00,
    0x0a, 0x4f, 0x00, 0x02, 0x0a, 0x00, 0x02, 0x00, 0x02, 0x4e, 0x58, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x08, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x14, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
const Bytes kNoticeFailed = {
    0x40, 0x00, 0x00, 0x00, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x94, 0x14, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01, 0x00,
    0x0a, 0x4f, 0x00, 0x4d, 0x08, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x14, 0x00, 0x03, 0x00,
    0x84, 0x17, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
const Bytes kNoticeDeleted = {
    0x40, 0x00, 0x00, 0x00, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x01, 0x08, 0x00, 0x01, 0x00,
    0x0a, 0x4f, 0x00, 0x4d, 0x08, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x14, 0x00, 0x03, 0x00,
    0x84, 0x17, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Copies the object's bytes as they lie in memory, so T must be trivially copyable and numbers end
// up in host byte order, which is what netlink headers use. No padding is added; Pad does that.
template <typename T>
void Append(Bytes& bytes, const T& value) {
    // resize + memcpy rather than insert: g++ 12 warns wrongly about insert into an empty vector
    const std::size_t at = bytes.size();
    // data() is taken after the resize, which may have moved the buffer.
    bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Netlink places messages and attributes on 4-byte boundaries. The size is counted from the start
// of the buffer, so the buffer itself must begin at a boundary, as the fresh ones in Attribute and
// Message do.
void Pad(Bytes& bytes) {
    while (bytes.size() % 4 != 0) {
        bytes.push_back(0);
    }
}

// One attribute; `extraLength` overstates its length to build cut-off attributes.
Bytes Attribute(uint16_t type, const Bytes& data, uint16_t extraLength = 0) {
    Bytes bytes;
    // The stated length covers header and data but not padding: a 6-byte MAC gives 4 + 6 = 10
    // while the attribute occupies 12 bytes. With extraLength 8 it claims 18, more than is left
    // when it comes last.
    Append(bytes, rtattr{static_cast<uint16_t>(sizeof(rtattr) + data.size() + extraLength), type});
    bytes.insert(bytes.end(), data.begin(), data.end());
    Pad(bytes);
    return bytes;
}

// Callers pass a value from inet_addr, or 0, so the bytes are already in network order and are
// copied unchanged.
Bytes Address(uint32_t address) {
    Bytes bytes;
    Append(bytes, address);
    return bytes;
}

// Here too the length leaves out the padding: a one-byte payload states 16 + 1 = 17 in a 20-byte
// buffer. Flags and port id stay 0.
Bytes Message(uint16_t type, uint32_t sequence, const Bytes& payload) {
    Bytes bytes;
    Append(bytes, nlmsghdr{static_cast<uint32_t>(sizeof(nlmsghdr) + payload.size()), type, 0,
                           sequence, 0});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    Pad(bytes);
    return bytes;
}

Bytes Neighbour(uint32_t sequence, uint16_t state, const std::vector<Bytes>& attributes,
                uint8_t family = AF_INET) {
    Bytes payload;
    // ndmsg is 12 bytes, a multiple of 4, so the attributes can follow at once; each brings its
    // own padding.
    ndmsg body{};
    body.ndm_family = family;
    body.ndm_ifindex = 2;
    body.ndm_state = state;
    Append(payload, body);
    for (const Bytes& attribute : attributes) {
        payload.insert(payload.end(), attribute.begin(), attribute.end());
    }
    return Message(RTM_NEWNEIGH, sequence, payload);
}

// An NLMSG_ERROR payload is the code followed by the header of the request it answers. Code 0 is
// an acknowledgement, a negative errno a failure.
Bytes Error(uint32_t sequence, int32_t code) {
    Bytes payload;
    Append(payload, code);
    Append(payload, nlmsghdr{36, RTM_GETNEIGH, NLM_F_REQUEST, sequence, 0});
    return Message(NLMSG_ERROR, sequence, payload);
}

// The parts already end on 4-byte boundaries, so joined messages stay where a parser that steps by
// aligned length expects them.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

TEST(ParseNeighbourReply, RecordedAndConstructedReplies) {
    const Bytes mac(kPeerMac.begin(), kPeerMac.end());
    const Bytes reachable =
        Neighbour(kSequence, NUD_REACHABLE,
                  {Attribute(NDA_DST, Address(kTarget)), Attribute(NDA_LLADDR, mac)});
    Bytes cutFrame = reachable;
    // Changes the lowest byte of the little-endian length. The message is 16 + 12 + 8 + 12 = 48
    // bytes, so it now claims 52, which still fits in one byte.
    cutFrame[0] = static_cast<uint8_t>(cutFrame.size() + 4);  // nlmsg_len past the datagram

    // What one datagram should yield. `done` means that the message with our sequence has been
    // dealt with, even if it held nothing usable; it stays false when there were just other
    // sequences or unreadable frames. `found` is independent of `mac`: a failed entry is found
    // without one. `state` is 0 when no entry was accepted.
    struct Case {
        const char* what;
        Bytes datagram;
        bool found;
        bool error;
        int errorCode;
        uint16_t state;
        std::optional<MacAddress> mac;
        bool done;
    };
    // Two kinds of damage differ. A MAC of 8 bytes only costs the MAC: the entry is still found.
    // An attribute whose length runs past the message or lies below its own 4-byte header discards
    // the entry, although NDA_DST before it was good. A frame of length zero has to end the parse,
    // since stepping by it would never advance. An error too short for its code is reported as
    // -EBADMSG, so it cannot pass for an acknowledgement.
    const Case cases[] = {
        {"recorded reachable", kRecordedReachable, true, false, 0, NUD_REACHABLE, kPeerMac, true},
        {"recorded absent", kRecordedAbsent, false, true, -ENOENT, 0, {}, true},
        {"recorded permanent", kRecordedPermanent, true, false, 0, NUD_PERMANENT, kPinnedMac, true},
        {"recorded noarp", kRecordedNoarp, true, false, 0, NUD_NOARP, kPinnedMac, true},
        {"constructed reachable", reachable, true, false, 0, NUD_REACHABLE, kPeerMac, true},
        {"attributes in the other order",
         Neighbour(kSequence, NUD_STALE,
                   {Attribute(NDA_LLADDR, mac), Attribute(NDA_PROBES, Address(0)),
                    Attribute(NDA_DST, Address(kTarget))}),
         true, false, 0, NUD_STALE, kPeerMac, true},
        {"late reply to an earlier request only",
         Neighbour(kSequence - 1, NUD_REACHABLE,
                   {Attribute(NDA_DST, Address(kTarget)), Attribute(NDA_LLADDR, mac)}),
         false,
         false,
         0,
         0,
         {},
         false},
        {"late reply, then ours", Join({Error(kSequence - 1, -ENOENT), reachable}), true, false, 0,
         NUD_REACHABLE, kPeerMac, true},
        {"acknowledgement", Error(kSequence, 0), false, false, 0, 0, {}, true},
        {"error without its code",
         Message(NLMSG_ERROR, kSequence, Bytes{0x01}),
         false,
         true,
         -EBADMSG,
         0,
         {},
         true},
        {"failed entry",
         Neighbour(kSequence, NUD_FAILED, {Attribute(NDA_DST, Address(kTarget))}),
         true,
         false,
         0,
         NUD_FAILED,
         {},
         true},
        {"missing link-layer address",
         Neighbour(kSequence, NUD_REACHABLE, {Attribute(NDA_DST, Address(kTarget))}),
         true,
         false,
         0,
         NUD_REACHABLE,
         {},
         true},
        {"link-layer address not 6 bytes",
         Neighbour(kSequence, NUD_REACHABLE,
                   {Attribute(NDA_DST, Address(kTarget)), Attribute(NDA_LLADDR, Bytes(8, 0xaa))}),
         true,
         false,
         0,
         NUD_REACHABLE,
         {},
         true},
        {"attribute cut off by the message's end",
         Neighbour(kSequence, NUD_REACHABLE,
                   {Attribute(NDA_DST, Address(kTarget)), Attribute(NDA_LLADDR, mac, 8)}),
         false,
         false,
         0,
         0,
         {},
         true},
        {"attribute length below its header",
         Join({Neighbour(kSequence, NUD_REACHABLE,
                         {Attribute(NDA_DST, Address(kTarget)), Bytes{2, 0, 2, 0}})}),
         false,
         false,
         0,
         0,
         {},
         true},
        {"another address",
         Neighbour(
             kSequence, NUD_REACHABLE,
             {Attribute(NDA_DST, Address(inet_addr("10.79.0.3"))), Attribute(NDA_LLADDR, mac)}),
         false,
         false,
         0,
         0,
         {},
         true},
        {"no destination",
         Neighbour(kSequence, NUD_REACHABLE, {Attribute(NDA_LLADDR, mac)}),
         false,
         false,
         0,
         0,
         {},
         true},
        {"IPv6 family",
         Neighbour(kSequence, NUD_REACHABLE,
                   {Attribute(NDA_DST, Address(kTarget)), Attribute(NDA_LLADDR, mac)}, AF_INET6),
         false,
         false,
         0,
         0,
         {},
         true},
        {"body shorter than ndmsg",
         Message(RTM_NEWNEIGH, kSequence, Bytes(8, 0)),
         false,
         false,
         0,
         0,
         {},
         true},
        {"frame longer than the datagram", cutFrame, false, false, 0, 0, {}, false},
        {"header shorter than nlmsghdr", Bytes(10, 0xff), false, false, 0, 0, {}, false},
        {"length zero", Bytes(16, 0), false, false, 0, 0, {}, false},
        {"empty", {}, false, false, 0, 0, {}, false},
        {"noise",
         Bytes{0x13, 0x37, 0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02, 0x03,
               0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d},
         false,
         false,
         0,
         0,
         {},
         false},
    };
    for (const Case& c : cases) {
        const NeighbourReply reply = ParseNeighbourReply(c.datagram, kSequence, kTarget);
        EXPECT_EQ(reply.found, c.found) << c.what;
        EXPECT_EQ(reply.error, c.error) << c.what;
        EXPECT_EQ(reply.errorCode, c.errorCode) << c.what;
        EXPECT_EQ(reply.state, c.state) << c.what;
        EXPECT_EQ(reply.mac, c.mac) << c.what;
        EXPECT_EQ(reply.done, c.done) << c.what;
    }
}

TEST(ParseNeighbourReply, NeverReadsPastAnyCut) {
    // Every prefix of a valid reply: ASan would catch a read beyond the span.
    const Bytes reply = Join({Error(kSequence - 1, -ENOENT), kRecordedReachable});
    // The late error takes 36 bytes, the recorded reply 76. From length 36 on, the first message
    // is complete and skipped while the second is still cut, so `found` stays false up to length
    // 111; the full 112 bytes are left out.
    for (std::size_t length = 0; length < reply.size(); ++length) {
        const NeighbourReply parsed =
            ParseNeighbourReply({reply.data(), length}, kSequence, kTarget);
        EXPECT_FALSE(parsed.found) << length;
    }
}

TEST(ParseNeighbourNotices, RecordedAndConstructedNotifications) {
    // A notice answers no request, so unlike ParseNeighbourReply this parser takes neither
    // sequence nor address and reports the interface index with each entry.
    const auto reachable = ParseNeighbourNotices(kNoticeReachable);
    ASSERT_EQ(reachable.size(), 1u);
    EXPECT_EQ(reachable[0].address, kTarget);
    EXPECT_EQ(reachable[0].kernelIndex, 2);
    EXPECT_EQ(reachable[0].state, NUD_REACHABLE);
    EXPECT_EQ(reachable[0].mac, kPeerMac);

    const auto failed = ParseNeighbourNotices(kNoticeFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].address, inet_addr("10.79.0.77"));
    EXPECT_EQ(failed[0].state, NUD_FAILED);
    EXPECT_EQ(failed[0].mac, std::nullopt);
    EXPECT_TRUE(ParseNeighbourNotices(kNoticeDeleted).empty());  // not a new state

    // Several messages in one datagram, in order; an IPv6 entry, one without an address and
    // a cut one are passed over, and nothing after a frame that cannot be read counts.
    const Bytes mac(kPeerMac.begin(), kPeerMac.end());
    const Bytes ipv6 = Neighbour(0, NUD_REACHABLE, {Attribute(NDA_LLADDR, mac)}, AF_INET6);
    const Bytes noAddress = Neighbour(0, NUD_REACHABLE, {Attribute(NDA_LLADDR, mac)});
    // The address attribute claims 4 + 4 + 8 = 16 bytes where 8 are left, so the entry is dropped
    // as a whole.
    const Bytes cutAttribute =
        Neighbour(0, NUD_REACHABLE, {Attribute(NDA_DST, Address(kTarget), 8)});
    Bytes badFrame = kNoticeReachable;
    // Claims 80 bytes for a message of 76. In the joined datagram below, that end lies four bytes
    // inside the next notice, so the frame boundary is lost and the last kNoticeFailed must not be
    // reported.
    badFrame[0] = static_cast<uint8_t>(badFrame.size() + 4);
    const auto several = ParseNeighbourNotices(Join(
        {kNoticeFailed, ipv6, noAddress, cutAttribute, kNoticeReachable, badFrame, kNoticeFailed}));
    ASSERT_EQ(several.size(), 2u);
    EXPECT_EQ(several[0].state, NUD_FAILED);
    EXPECT_EQ(several[1].state, NUD_REACHABLE);
    // A cut notice yields nothing at all, not an entry with some fields missing.
    for (std::size_t length = 0; length < kNoticeReachable.size(); ++length) {
        EXPECT_TRUE(ParseNeighbourNotices({kNoticeReachable.data(), length}).empty()) << length;
    }
}

TEST(NeighbourStateIsValid, OnlyStatesWithAUsableAddress) {
    // The states are single bits. The last row sets a valid bit together with NUD_FAILED and
    // expects false, so testing for some valid bit is not enough.
    const std::pair<uint16_t, bool> cases[] = {
        {NUD_REACHABLE, true}, {NUD_STALE, true},
        {NUD_DELAY, true},     {NUD_PROBE, true},
        {NUD_PERMANENT, true}, {NUD_NOARP, true},
        {NUD_NONE, false},     {NUD_INCOMPLETE, false},
        {NUD_FAILED, false},   {NUD_REACHABLE | NUD_FAILED, false},
    };
    for (const auto& [state, valid] : cases) {
        EXPECT_EQ(NeighbourStateIsValid(state), valid) << state;
    }
}

TEST(NeighbourStateIsStatic, OnlyEntriesAnAdministratorSet) {
    // Narrower than the valid states: reachable and stale entries have a usable MAC but were
    // learnt by the kernel, so they are not static.
    const std::pair<uint16_t, bool> cases[] = {
        {NUD_PERMANENT, true},   {NUD_NOARP, true},   {NUD_REACHABLE, false}, {NUD_STALE, false},
        {NUD_INCOMPLETE, false}, {NUD_FAILED, false}, {NUD_NONE, false},
    };
    for (const auto& [state, isStatic] : cases) {
        EXPECT_EQ(NeighbourStateIsStatic(state), isStatic) << state;
    }
}

TEST(ResolvedMac, OnlyAValidEntryWithAnAddress) {
    // Both halves are needed: a MAC left in a failed entry is ignored, and a valid state without a
    // MAC yields nothing.
    EXPECT_EQ(ResolvedMac(NeighbourEntry{NUD_PERMANENT, kPinnedMac}), kPinnedMac);
    EXPECT_EQ(ResolvedMac(NeighbourEntry{NUD_FAILED, kPinnedMac}), std::nullopt);
    EXPECT_EQ(ResolvedMac(NeighbourEntry{NUD_NOARP, std::nullopt}), std::nullopt);
    EXPECT_EQ(ResolvedMac(std::nullopt), std::nullopt);
}

// A packet socket on `link` of the current thread's namespace, non-blocking.
int OpenCapture(const char* link) {
    // Non-blocking, so that ArrivedFrameTypes can drain the socket and stop. ETH_P_ALL takes
    // frames of every type, without which the test could not notice anything but ARP.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    // Interface names are looked up in the calling thread's namespace, so this must run inside
    // RunIn for the namespace that owns the link.
    local.sll_ifindex = static_cast<int>(if_nametoindex(link));
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    // The caller owns the descriptor and closes it; -1 means that the socket could not be made or
    // bound.
    return fd;
}

// The ether types of the frames that arrived on a capture socket.
std::vector<uint16_t> ArrivedFrameTypes(int fd) {
    std::vector<uint16_t> types;
    uint8_t frame[2048];
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    // Ends at the first negative result, which on this non-blocking socket is normally an empty
    // queue.
    while (recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) >=
           0) {
        // A packet socket also sees what its own side sends, such as the peer's ARP replies; those
        // did not arrive.
        if (from.sll_pkttype != PACKET_OUTGOING) {
            types.push_back(ntohs(from.sll_protocol));
        }
        // recvfrom overwrites the length with the size of the address, so it is reset for the next
        // call.
        fromLength = sizeof from;
    }
    return types;
}

std::optional<MacAddress> ReadWithin(NeighbourCache& cache, int index, uint32_t address,
                                     std::chrono::milliseconds limit) {
    // Polls about once a millisecond. The read comes before the deadline check, so even a limit of
    // 0 looks once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto mac = cache.Read(index, address)) {
            return mac;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(NetlinkNeighbourCache, ResolvesAPeerByArpAloneAndForgetsEntries) {
    if (!nstest::NetnsFixture::IsRoot()) {
        GTEST_SKIP() << "needs root: creates network namespaces";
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

    int capture = -1;
    // The socket stays in the peer's namespace after RunIn returns, and it is open before the
    // scanner's first request, so the capture covers the whole exchange.
    ASSERT_TRUE(fixture.RunIn(peer, [&] { capture = OpenCapture("v1"); }));
    ASSERT_GE(capture, 0);

    const uint32_t silent = inet_addr("10.79.0.77");
    ASSERT_TRUE(fixture.RunIn(scanner, [&] {
        NetlinkNeighbourCache cache;
        ASSERT_TRUE(cache.IsOpen());
        const int index = static_cast<int>(if_nametoindex("v0"));

        // Starts from no entry, so that the MAC found below must come from the ARP exchange that
        // Provoke sets off.
        cache.Forget(index, kTarget);
        EXPECT_EQ(cache.Read(index, kTarget), std::nullopt);
        cache.Provoke(index, kTarget);
        EXPECT_EQ(ReadWithin(cache, index, kTarget, std::chrono::milliseconds(50)), kPeerMac);

        cache.Forget(index, silent);
        cache.Provoke(index, silent);
        // Gives the kernel time to send its request; the address has an entry by then, but Read
        // must not report one that is not valid.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(cache.Read(index, silent), std::nullopt);  // still INCOMPLETE
        const auto start = std::chrono::steady_clock::now();
        cache.Forget(index, silent);
        cache.Forget(index, silent);  // nothing left to forget: answered at once all the same
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

        cache.Forget(index, kTarget);
        EXPECT_EQ(cache.Read(index, kTarget), std::nullopt);
        EXPECT_EQ(cache.Look(index, kTarget), std::nullopt);
        EXPECT_EQ(cache.Read(index + 100, kTarget), std::nullopt);  // no such interface
        // Provoke reports a negative errno, whereas Read gives the same nullopt for a missing
        // interface as for a missing entry.
        EXPECT_EQ(cache.Provoke(index + 100, kTarget), -ENODEV);
    }));
    // An entry an administrator set is looked up with its state and MAC.
    ASSERT_TRUE(fixture.Batch(
        scanner, "neigh replace 10.79.0.9 lladdr 02:4e:58:00:00:09 dev v0 nud permanent\n"));
    ASSERT_TRUE(fixture.RunIn(scanner, [&] {
        NetlinkNeighbourCache cache;
        const int index = static_cast<int>(if_nametoindex("v0"));
        // Look returns the entry with its state, so a caller can tell a pinned address from a
        // learnt one; Read gives just the MAC.
        const auto pinned = cache.Look(index, inet_addr("10.79.0.9"));
        ASSERT_TRUE(pinned.has_value());
        EXPECT_EQ(pinned->state, NUD_PERMANENT);
        EXPECT_EQ(pinned->mac, kPinnedMac);
        EXPECT_EQ(cache.Read(index, inet_addr("10.79.0.9")), kPinnedMac);
        cache.Forget(index, inet_addr("10.79.0.9"));
    }));
    // Both entries are gone from the kernel's table, not merely unresolved.
    EXPECT_EQ(fixture.Output(scanner, "-4 neigh show dev v0"), "");

    const std::vector<uint16_t> types = ArrivedFrameTypes(capture);
    close(capture);
    // Without a single frame the loop below would pass while checking nothing.
    EXPECT_FALSE(types.empty());
    for (const uint16_t type : types) {
        EXPECT_EQ(type, ETH_P_ARP) << "only ARP may reach the peer";
    }
}

// Waits for notifications until `limit` has passed, collecting the addresses they name.
std::vector<uint32_t> ResolvedWithin(NeighbourCache& cache, int index,
                                     std::chrono::milliseconds limit) {
    std::vector<uint32_t> resolved;
    const auto until = std::chrono::steady_clock::now() + limit;
    // AwaitResolved may return before `until`, so it is called again with the same end point until
    // the time is up; it adds to the vector, and the results accumulate.
    while (std::chrono::steady_clock::now() < until) {
        cache.AwaitResolved(index, until, resolved);
    }
    return resolved;
}

TEST(NetlinkNeighbourCache, NotificationsNameTheEntriesThatBecameValid) {
    if (!nstest::NetnsFixture::IsRoot()) {
        GTEST_SKIP() << "needs root: creates network namespaces";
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

    const uint32_t silent = inet_addr("10.79.0.77");
    ASSERT_TRUE(fixture.RunIn(scanner, [&] {
        NetlinkNeighbourCache cache;
        const int index = static_cast<int>(if_nametoindex("v0"));
        // The second round shows that Listen works again after StopListening.
        for (int round = 1; round <= 2; ++round) {
            // Listening starts before the requests, because a notice multicast earlier would not
            // reach the socket.
            ASSERT_TRUE(cache.Listen());
            // Both entries are removed so that each round begins with addresses the kernel must
            // resolve.
            cache.Forget(index, kTarget);
            cache.Forget(index, silent);
            // The silent address is asked first, so its pending request must not hold up the
            // target. The exact comparison below also fails if the silent address, or the target a
            // second time, is reported.
            EXPECT_EQ(cache.Provoke(index, silent), 0);
            EXPECT_EQ(cache.Provoke(index, kTarget), 0);
            // The answer comes within a millisecond on veth; the silent address never does.
            EXPECT_EQ(ResolvedWithin(cache, index, std::chrono::milliseconds(300)),
                      std::vector<uint32_t>{kTarget})
                << "round " << round;
            EXPECT_EQ(cache.Read(index, kTarget), kPeerMac);
            EXPECT_TRUE(ResolvedWithin(cache, index + 100, std::chrono::milliseconds(0)).empty());
            cache.Forget(index, silent);
            cache.StopListening();
        }
        // Not listening, a wait only waits.
        cache.Forget(index, kTarget);
        // Resolution itself does not depend on listening: no address is reported, yet Read finds
        // the MAC afterwards.
        cache.Provoke(index, kTarget);
        EXPECT_TRUE(ResolvedWithin(cache, index, std::chrono::milliseconds(50)).empty());
        EXPECT_EQ(cache.Read(index, kTarget), kPeerMac);
        // Leaves the table empty for the check after the lambda.
        cache.Forget(index, kTarget);
    }));
    EXPECT_EQ(fixture.Output(scanner, "-4 neigh show dev v0"), "");
}

}  // namespace
}  // namespace nodulex
