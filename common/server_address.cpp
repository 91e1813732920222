/*
 * Turns the caller's text into an IPv4 address, trying the dotted form first, so that a literal
 * address never waits for a name lookup.
 */
#include "common/server_address.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "common/address_ranges.h"

namespace nodulex {

std::optional<sockaddr_in> ResolveServerAddress(const std::string& text) {
    sockaddr_in result{};
    if (const auto address = ParseDottedAddress(text)) {
        result.sin_addr.s_addr = *address;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    sockaddr_in first{};
    // Copied out because freeaddrinfo releases the list; with AF_INET in the hints each entry is a
    // sockaddr_in.
    std::memcpy(&first, found->ai_addr, sizeof first);
    freeaddrinfo(found);
    result.sin_addr = first.sin_addr;
    return result;
}

}  // namespace nodulex
