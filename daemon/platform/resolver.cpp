/*
 * Turns an IPv4 address into its host name through the system's name lookup.
 */
#include "daemon/platform/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace nodulex {

std::optional<std::string> SystemResolver::ReverseLookup(uint32_t address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail instead of coming back as dotted digits.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                    sizeof host, nullptr, 0, NI_NAMEREQD) != 0) {
        return std::nullopt;
    }
    return std::string(host);
}

}  // namespace nodulex
