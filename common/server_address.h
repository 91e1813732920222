// Turns the daemon address given to a client into a socket address.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>

namespace nodulex {

// A dotted address is used as it stands; anything else (255.255.255.255 included, which the
// dotted parser cannot tell from a failure) is looked up as a host name and its first IPv4
// address is taken. Only the address of the result is filled; the caller sets family and port.
// std::nullopt when the name cannot be resolved.
std::optional<sockaddr_in> ResolveServerAddress(const std::string& text);

}  // namespace nodulex
