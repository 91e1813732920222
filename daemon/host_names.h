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

// LookUpHostName for each row of [from, to) of `table`, for the address its `ip` holds; rows
// whose `ip` is no dotted address (separators) are left as they are. Up to kMaxLookupThreads
// look-ups are in flight at once, so that a slow resolver costs a section a few of its waits
// rather than one per row; every thread has ended when the call returns.
void LookUpHostNames(HostTable& table, int from, int to, bool useDNS, Resolver& resolver);

}  // namespace nodulex
