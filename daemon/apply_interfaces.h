// Turns the interfaces a profile requested into the live ones the scan probes.
#pragma once

#include "common/scan_settings.h"
#include "daemon/daemon_state.h"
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

// The interface part that is saved and shown: the interfaces of `applied`, the request that
// `live` was built from, in order; each live one in its live form (netmask, host numbers, a
// range the scan recorded), the others as they were requested. An interface whose address the
// machine lacks for the moment is so kept until it comes back.
InterfaceSet KeptInterfaces(const RequestedInterfaces& applied, const InterfaceSet& live);

// The daemon's rebuild: the live interfaces from the requested ones, as the machine holds them
// now. The caller holds `settingsLock`, or runs before the other threads start.
void RebuildLiveInterfaces(DaemonState& state);
// The settings as "NODULEX.INI" and a "Get" carry them; the caller holds `settingsLock`.
ScanSettings SettingsToSave(const DaemonState& state);

}  // namespace nodulex
