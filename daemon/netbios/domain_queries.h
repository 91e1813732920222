// What the LAN says of its domains: each domain's controller and its servers, learnt for several
// domains at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daemon/netbios/nbt_client.h"

namespace nodulex {

inline constexpr uint8_t kDomainMasterBrowserSuffix = 0x1b;  // the domain's primary controller
inline constexpr uint8_t kDomainControllersSuffix = 0x1c;    // every controller of the domain

// What to learn of each domain.
struct DomainParts {
    bool controller = true;
    bool servers = true;
};

struct DomainFacts {
    bool asked = false;  // the queries could be sent
    // The server name <20> of the owner of DOMAIN<1B>, else of DOMAIN<1C>, as its node status
    // gives it (empty when it gives none); std::nullopt when neither name has an owner.
    std::optional<std::string> controller;
    // The usable unique server names <20> of the members of the group DOMAIN<00>, each once,
    // sorted by name.
    std::vector<std::string> servers;
};

// Asks the LAN about every domain together: the name queries of all of them share one
// schedule, and then the owners they found are all asked for their node status in one
// exchange. Each domain's facts are those that asking of it alone would give. Domains are
// named as the caller gives them; each appears once in the result.
std::map<std::string, DomainFacts> AskDomains(NbtClient& client,
                                              std::span<const std::string> domains,
                                              DomainParts parts);

}  // namespace nodulex
