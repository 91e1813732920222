/*
 * Compares two hosts key by key, moving on only at a tie.
 */
#include "history/host_order.h"

#include <arpa/inet.h>

namespace nodulex::history {

bool ListedBefore(const HostRecord& a, const HostRecord& b) {
    if (a.site != b.site) {
        return a.site < b.site;
    }
    in_addr x{};
    in_addr y{};
    const bool xIp = inet_pton(AF_INET, a.host.ip.c_str(), &x) == 1;
    const bool yIp = inet_pton(AF_INET, b.host.ip.c_str(), &y) == 1;
    if (xIp && yIp && x.s_addr != y.s_addr) {
        // Host byte order makes the first octet weigh most; as text, .10 would precede .9.
        return ntohl(x.s_addr) < ntohl(y.s_addr);
    }
    if (xIp != yIp) {
        return xIp;
    }
    // Reached when the addresses are equal or neither parses.
    return a.host.identity < b.host.identity;
}

}  // namespace nodulex::history
