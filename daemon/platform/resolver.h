// Reverse DNS and the services database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The working directory's own services file, looked at before the system database.
inline constexpr char kLocalServicesFile[] = "services";

// The port (host byte order) of a service: a file "services" in the working directory when it
// names the service, else the system database. std::nullopt when neither does.
std::optional<uint16_t> LookUpService(const std::string& name, const std::string& protocol,
                                      const std::string& localFile = kLocalServicesFile);
// The port of `name`/`protocol` in services-file text; pure, for the reader's tests.
std::optional<uint16_t> FindServiceInText(const std::string& text, const std::string& name,
                                          const std::string& protocol);

}  // namespace nodulex
