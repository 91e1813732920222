// Reverse-DNS names for host rows.
#pragma once

#include <cstdint>

#include "common/address_ranges.h"
#include "daemon/host_table.h"
#include "daemon/platform/resolver.h"

namespace nodulex {

// Empties row.hostName, then, when `useDNS` is set, stores the first 63 characters of the
// address's name. `address` is in network byte order.
void LookUpHostName(HostRow& row, uint32_t address, bool useDNS, Resolver& resolver);

}  // namespace nodulex
