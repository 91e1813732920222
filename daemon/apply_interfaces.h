// Turns the interfaces a profile requested into the live ones the scan probes.
#pragma once

#include "common/scan_settings.h"
#include "daemon/netbios_phase.h"
#include "daemon/platform/address_table.h"

namespace nodulex {

// Looks up the address in probeAddress[slot] among the machine's LAN addresses (interface
// numbers 0..7) and copies the first such entry into AddrInfoIP[slot].
bool FindInterfaceAddress(int slot, ScanSettings& settings, const ProbeAddresses& probeAddress,
                          AddressTable& addresses);

// Rebuilds the live interface part from `requested`; the caller clears NumIPaddr first. An
// interface the machine no longer holds drops out; a range that is empty, inverted or ends on
// the subnet's broadcast ends the rebuild, keeping the interfaces already taken.
void ApplyInterfaces(const RequestedInterfaces& requested, ScanSettings& settings,
                     ProbeAddresses& probeAddress, AddressTable& addresses);

}  // namespace nodulex
