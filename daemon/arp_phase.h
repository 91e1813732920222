// The ARP phase: one live interface's host ranges, one address at a time or, with a probe
// window, many at once; the rows are the same either way.
#pragma once

#include "daemon/daemon_state.h"

namespace nodulex {

// Appends the interface's separator row and one row per address that resolves. An interface
// with no ranges is given the whole subnet as its one range, in the live settings.
void ResolveInterfaceHosts(DaemonState& state, int slot);

// The NetBIOS name for a row: UDP answers match by address, adapter-status answers by MAC in
// either byte order; the first match wins. Empty when none matches.
const char* MatchNetbiosName(const ScanData& scan, const char* ip, const MacAddress& mac);

}  // namespace nodulex
