// Acceptance rules for ping ranges and interface host ranges typed as dotted addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/scan_settings.h"

namespace nodulex {

// The standard dotted-address parser (network byte order). 255.255.255.255 is indistinguishable
// from a parse failure and is refused like one.
std::optional<uint32_t> ParseDottedAddress(const std::string& text);
// The dotted text of an address in network byte order.
std::string DottedAddress(uint32_t address);

// Adds a ping range; false leaves the record unchanged.
bool AddPingRange(ScanSettings& settings, const std::string& fromText, const std::string& toText);
// Adds a host range, as whole addresses in host byte order, to interface `interfaceOrdinal`
// (counting from 1); false leaves the record unchanged.
bool AddHostRange(ScanSettings& settings, int interfaceOrdinal, const std::string& fromText,
                  const std::string& toText);

}  // namespace nodulex
