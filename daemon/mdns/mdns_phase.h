// Multicast DNS after an interface's ARP sweep: reverse names for its rows without a host name
// and the DNS-SD services of all its rows, in one paced exchange on that interface.
#pragma once

#include "daemon/daemon_state.h"

namespace nodulex {

inline constexpr uint16_t kMdnsPort = 5353;
inline constexpr char kMdnsGroup[] = "224.0.0.251";
// Reverse names asked in one query: a few hundred bytes, one answer datagram each host.
inline constexpr std::size_t kMdnsQuestionsPerQuery = 16;

// Asks about the rows [from, to) of the scan's host table, found on the interface whose
// address is `interfaceAddress` (network byte order), and puts what the answers tell into
// `state.scan.discovered`. Does nothing with --no-mdns. A socket that cannot be had is told
// to the operator once and leaves the rows as they are.
void AskMulticastDns(DaemonState& state, uint32_t interfaceAddress, int from, int to);

}  // namespace nodulex
