// NODE STATUS (NBSTAT) requests and answers (RFC 1002): the names a host holds and its unit id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daemon/netbios/name_query.h"
#include "daemon/platform/address_table.h"

namespace nodulex {

inline constexpr uint16_t kNameFlagGroup = 0x8000;
inline constexpr uint16_t kNameFlagDeregistering = 0x1000;
inline constexpr uint16_t kNameFlagConflict = 0x0800;

struct NodeName {
    std::string name;  // as NameText gives it
    uint8_t suffix = 0;
    uint16_t flags = 0;  // NAME_FLAGS: group bit, owner type, state
};

struct NodeStatus {
    std::vector<NodeName> names;
    MacAddress unitId{};  // all zero when the answer leaves it out
};

// The unicast request for the wildcard name "*", which every node answers.
NameQueryRequest BuildNodeStatusRequest(uint16_t transactionId);

// A positive NODE STATUS RESPONSE; std::nullopt when it is anything else or when the names it
// declares do not fit in the record or the datagram.
std::optional<NodeStatus> ParseNodeStatusResponse(std::span<const uint8_t> datagram);

// A unique name with `suffix` that is neither being released nor in conflict.
bool IsUsableUniqueName(const NodeName& entry, uint8_t suffix);
// The first such name of `status`; empty when there is none.
std::string UniqueName(const NodeStatus& status, uint8_t suffix);

}  // namespace nodulex
