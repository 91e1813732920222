// The neighbour cache's reading of a netlink datagram that answers one of its requests. Each
// input is read twice: for the request of the checked-in recordings, and for a request whose
// sequence number and address are those of the input's first message, so that mutated
// replies keep matching. It is read a third time as the kernel's notifications, and a fourth
// as a datagram of an IPv6 neighbour dump, for the first message's sequence number and
// interface.
#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "daemon/platform/neighbour_cache.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr uint32_t kRecordedSequence = 0x11223344;  // tests/daemon/platform's recordings
constexpr char kRecordedAddress[] = "10.79.0.2";
constexpr std::size_t kSequenceOffset = offsetof(nlmsghdr, nlmsg_seq);
constexpr std::size_t kIndexOffset = sizeof(nlmsghdr) + offsetof(ndmsg, ndm_ifindex);
// Where a neighbour message's first attribute (NDA_DST in the kernel's replies) holds its data.
constexpr std::size_t kFirstAttributeDataOffset = sizeof(nlmsghdr) + sizeof(ndmsg) + sizeof(rtattr);

uint32_t WordAt(std::span<const uint8_t> bytes, std::size_t offset) {
    uint32_t word = 0;
    if (bytes.size() >= offset + sizeof word) {
        std::memcpy(&word, bytes.data() + offset, sizeof word);
    }
    return word;
}

void CheckReply(std::span<const uint8_t> datagram, uint32_t sequence, uint32_t address) {
    const NeighbourReply reply = ParseNeighbourReply(datagram, sequence, address);
    if (!reply.done) {
        // Nothing for this request arrived: nothing may be reported about it.
        NODULEX_FUZZ_CHECK(!reply.found && !reply.error && reply.errorCode == 0 && !reply.mac);
        return;
    }
    NODULEX_FUZZ_CHECK(!(reply.found && reply.error));
    NODULEX_FUZZ_CHECK(reply.error == (reply.errorCode != 0));
    NODULEX_FUZZ_CHECK(!reply.mac || reply.found);
    NODULEX_FUZZ_CHECK(reply.found || reply.state == 0);
    NeighbourStateIsValid(reply.state);
}

void CheckNotices(std::span<const uint8_t> datagram) {
    // Each notice takes at least a netlink header, a neighbour header and the address.
    constexpr std::size_t kSmallestNotice = sizeof(nlmsghdr) + sizeof(ndmsg) + sizeof(rtattr) + 4;
    const auto notices = ParseNeighbourNotices(datagram);
    NODULEX_FUZZ_CHECK(notices.size() * kSmallestNotice <= datagram.size());
}

void CheckDump(std::span<const uint8_t> datagram, uint32_t sequence, int kernelIndex) {
    // Each neighbour kept takes a netlink header, a neighbour header, its address and its MAC.
    constexpr std::size_t kSmallestNeighbour =
        sizeof(nlmsghdr) + sizeof(ndmsg) + sizeof(rtattr) + 16 + sizeof(rtattr) + 6;
    std::vector<Ipv6Neighbour> neighbours;
    const NeighbourDumpPart part =
        ParseIpv6NeighbourDump(datagram, sequence, kernelIndex, neighbours);
    NODULEX_FUZZ_CHECK(neighbours.size() * kSmallestNeighbour <= datagram.size());
    NODULEX_FUZZ_CHECK(part.done || part.errorCode == 0);
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::span<const uint8_t> datagram(data, size);
    CheckReply(datagram, kRecordedSequence, inet_addr(kRecordedAddress));
    CheckReply(datagram, WordAt(datagram, kSequenceOffset),
               WordAt(datagram, kFirstAttributeDataOffset));
    CheckNotices(datagram);
    CheckDump(datagram, WordAt(datagram, kSequenceOffset),
              static_cast<int>(WordAt(datagram, kIndexOffset)));
    return 0;
}
