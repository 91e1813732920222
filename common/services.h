// The services database: the ports of "NodulexC", "NodulexV" and "netbios-ns". A file
// "services" in the working directory comes first, so that a test or a second daemon on one
// machine can use ports of its own without changing /etc/services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nodulex {

inline constexpr char kLocalServicesFile[] = "services";

// A decimal port 1..65535, digits only.
std::optional<uint16_t> ParsePortNumber(std::string_view text);
// The port (host byte order) of a service: the local file when it names the service, else the
// system database. std::nullopt when neither does.
std::optional<uint16_t> LookUpService(const std::string& name, const std::string& protocol,
                                      const std::string& localFile = kLocalServicesFile);
// The port of `name`/`protocol` in services-file text; pure, for the reader's tests.
std::optional<uint16_t> FindServiceInText(const std::string& text, const std::string& name,
                                          const std::string& protocol);

}  // namespace nodulex
