// The IPv6 neighbours of an interface, after its ARP sweep: one echo request to the all-nodes
// address from each of the interface's own address kinds, the router advertisements heard
// meanwhile, then the kernel's IPv6 neighbour table of the interface, by MAC, onto its rows.
#pragma once

#include <chrono>
#include <cstddef>

#include "daemon/daemon_state.h"

namespace nodulex {

// Addresses kept per MAC at most (sorted, the lowest first): privacy addresses pile up.
inline constexpr std::size_t kMaxIpv6AddressesPerHost = 16;
// Own addresses the echo goes out from at most: the link-local one, then global or ULA ones,
// each making the neighbours answer from an address of the same kind.
inline constexpr std::size_t kMaxIpv6EchoSources = 4;
// The wait ends this long after the last answer (or the sends) when nothing more comes; at
// the latest PingTO after the sends.
inline constexpr std::chrono::milliseconds kIpv6QuietSpan{200};

// For the rows [firstRow, endRow) of the interface with kernel index `kernelIndex`: fills
// `scan.discovered[row].ipv6` of each row whose MAC has IPv6 addresses on the link. Does
// nothing when turned off, when the rows are none or when the interface has no IPv6. A failure
// only leaves the lists empty; the operator is told of the first one.
void FindIpv6Neighbours(DaemonState& state, int kernelIndex, int firstRow, int endRow);

}  // namespace nodulex
