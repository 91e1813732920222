#include "daemon/host_names.h"

#include <arpa/inet.h>

namespace nodulex {

void LookUpHostName(HostRow& row, uint32_t address, bool useDNS, Resolver& resolver) {
    row.hostName[0] = '\0';
    if (!useDNS) {
        return;
    }
    if (const auto name = resolver.ReverseLookup(address)) {
        SetField(row.hostName, *name);
    }
}

std::string DottedAddress(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

}  // namespace nodulex
