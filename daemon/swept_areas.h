// What each sweep of a scan could look at. A sweep that could not look (its interface down,
// without carrier or without its address, a socket or the kernel's table failing) is no sign
// that its hosts left: the history is told so, and counts no misses there.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/scan_settings.h"
#include "daemon/daemon_state.h"
#include "daemon/probe_window.h"

namespace nodulex {

// Why a sweep could not look, as the history keeps it.
inline constexpr char kLookInterfaceDown[] = "interface down";
inline constexpr char kLookNoCarrier[] = "no carrier";
inline constexpr char kLookAddressGone[] = "address gone";
inline constexpr char kLookTableFull[] = "the kernel's neighbour table was full";
// The scan's rows ran out before the sweep's addresses did: those after were not asked for.
inline constexpr char kLookHostTableFull[] = "the host table was full";
// The area of the ping ranges.
inline constexpr char kPingArea[] = "ping";

// The spans as the history keeps them.
std::vector<std::pair<uint32_t, uint32_t>> AreaSpans(const std::vector<AddressSpan>& spans);

// Whether the interface `interface` (a live one, whose kernel index is `kernelIndex`) can be
// swept now: "" when it can, else why not. `name` gets the interface's name when it has one.
std::string LinkFailure(AddressTable& addresses, const InterfaceAddress& interface, int kernelIndex,
                        std::string& name);

// Adds to the scan's areas, after the ARP sweeps, one for each requested interface whose
// address the machine no longer holds, so none of them was swept: the area its last sweep
// covered, or the requested ranges when it never was swept.
void NoteInterfacesWithoutAddress(DaemonState& state);

}  // namespace nodulex
