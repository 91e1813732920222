// The daemon's open descriptors: the soft limit is raised to the hard limit at start, and the
// ports take only a share of the limit that leaves the scan a reserve, so that no flood of
// connections can leave a scan without the sockets and files it needs.
#pragma once

#include <sys/resource.h>

#include <string_view>

#include "common/limits.h"
#include "daemon/refusal_guard.h"

namespace nodulex {

// What the history's thread holds at most: the database, its write-ahead log and shared index,
// a journal, the history log, and the on-change program's file, log and start.
inline constexpr int kHistoryDescriptors = 8;
// Descriptors the ports never take: the scan thread's sockets (ICMP, name service, the ARP
// capture, the address table's netlink reads), its report files with their temporaries, the
// post-scan script's start, one for each reverse look-up in flight (its hosts file, then its
// socket), and the history's.
inline constexpr int kScanDescriptorReserve = 64 + kMaxLookupThreads + kHistoryDescriptors;
// What one view-port connection holds at most: its socket and the file "See" sends.
inline constexpr int kDescriptorsPerViewConnection = 2;
// Whatever else the ports hold: their two listening sockets, the configuration port's
// connections with a file each, the connections the refusal guard holds, and on each port one
// accepted connection on its way to be closed.
inline constexpr int kOtherPortDescriptors =
    2 + 2 * kMaxConfigConnections + static_cast<int>(kMaxHeldConnections) + 2;

// How many view-port connections may be served at once when the process may open `limit`
// descriptors and has `openAtStart` open before its ports start: kMaxViewConnections, or fewer
// when more would leave the scan less than kScanDescriptorReserve; always at least one.
int ViewConnectionCap(rlim_t limit, int openAtStart);

// The start-up step, before any thread starts: raises the soft limit on open descriptors to the
// hard limit and returns ViewConnectionCap for it. A limit too low for kMaxViewConnections is
// told to the operator.
int PrepareDescriptors();

// The soft limit the daemon was started with, for the programs it starts: many still use
// select(), which cannot take a descriptor of 1024 or more. The limit in force before
// PrepareDescriptors has run.
rlim_t StartingDescriptorLimit();

// How many descriptors the process has open; -1 when /proc cannot tell.
int CountOpenDescriptors();

// Whether `error` says that no descriptor was left to open something with.
bool OutOfDescriptors(int error);
// Tells the operator that `what` could not be opened for want of descriptors (`error`), unless
// `told` says it was told already; sets `told`. Each scan tells it once.
void TellOutOfDescriptors(bool& told, std::string_view what, int error);

}  // namespace nodulex
