// The order in which every store lists hosts, so that all of them give the same list.
#pragma once

#include "history/inventory_types.h"

namespace nodulex::history {

// Hosts in the order people read them: by site (byte by byte), then by address as a number,
// hosts without an address after those with one, then by identity.
bool ListedBefore(const HostRecord& a, const HostRecord& b);

}  // namespace nodulex::history
