/*
 * Builds the node status request, and turns an answer into a list of names and a unit id that
 * callers can search by suffix. Lengths declared in the datagram are checked against its real size
 * before any name is read.
 */
#include "daemon/netbios/node_status.h"

#include <algorithm>

namespace nodulex {

namespace {

// 12 header bytes, 34 of encoded name and 8 of type, class and TTL put the data length at 54; the
// data itself starts at 56.
constexpr std::size_t kDataLengthOffset = 54;
constexpr std::size_t kNameCountOffset = 56;
constexpr std::size_t kFirstNameOffset = 57;
constexpr std::size_t kNameEntrySize = 18;  // 15 characters, suffix, 2 bytes of flags
constexpr std::size_t kNameLength = 15;

}  // namespace

NameQueryRequest BuildNodeStatusRequest(uint16_t transactionId) {
    // The 15 bytes after the asterisk stay zero, not spaces as in padded names.
    NameField wildcard{};
    wildcard[0] = '*';
    return BuildNameQueryRequest(wildcard, transactionId, kUnicastQueryFlags, kQuestionTypeNbstat);
}

std::optional<NodeStatus> ParseNodeStatusResponse(std::span<const uint8_t> datagram) {
    if (!IsPositiveResponse(datagram, kQuestionTypeNbstat, kFirstNameOffset)) {
        return std::nullopt;
    }
    // The smaller of the declared record end and the received size is the limit for all that
    // follows.
    const std::size_t dataEnd =
        std::min(datagram.size(), kNameCountOffset + ReadUint16(datagram, kDataLengthOffset));
    const std::size_t count = datagram[kNameCountOffset];
    // Three names end at 57 + 3 * 18 = 111; the count is a single byte, so this cannot overflow.
    const std::size_t namesEnd = kFirstNameOffset + count * kNameEntrySize;
    if (namesEnd > dataEnd) {
        return std::nullopt;
    }
    NodeStatus status;
    for (std::size_t at = kFirstNameOffset; at < namesEnd; at += kNameEntrySize) {
        NodeName entry;
        entry.name = NameText(datagram.subspan(at, kNameLength));
        entry.suffix = datagram[at + kNameLength];
        entry.flags = ReadUint16(datagram, at + kNameLength + 1);
        status.names.push_back(std::move(entry));
    }
    // Too few bytes after the names is no error: the unit id just stays zero.
    if (namesEnd + status.unitId.size() <= dataEnd) {
        std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(namesEnd), status.unitId.size(),
                    status.unitId.begin());
    }
    return status;
}

bool IsUsableUniqueName(const NodeName& entry, uint8_t suffix) {
    constexpr uint16_t kUnusable = kNameFlagGroup | kNameFlagDeregistering | kNameFlagConflict;
    return entry.suffix == suffix && (entry.flags & kUnusable) == 0 && !entry.name.empty();
}

std::string UniqueName(const NodeStatus& status, uint8_t suffix) {
    for (const NodeName& entry : status.names) {
        if (IsUsableUniqueName(entry, suffix)) {
            return entry.name;
        }
    }
    return {};
}

}  // namespace nodulex
