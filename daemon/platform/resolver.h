// Reverse DNS; the services database is common/services.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/services.h"

namespace nodulex {

class Resolver {
  public:
    virtual ~Resolver() = default;
    // The name of an IPv4 address (network byte order), or std::nullopt. Called from several
    // threads at once.
    virtual std::optional<std::string> ReverseLookup(uint32_t address) = 0;
};

// getnameinfo(NI_NAMEREQD): thread-safe.
class SystemResolver : public Resolver {
  public:
    std::optional<std::string> ReverseLookup(uint32_t address) override;
};

}  // namespace nodulex
