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

}  // namespace nodulex
