#include "daemon/arp_phase.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "daemon/descriptor_limit.h"
#include "daemon/host_names.h"

namespace nodulex {

namespace {

// Gives an interface scanned over its whole subnet that subnet as its single range, so that a
// later "Get" shows what was scanned.
void RecordDefaultRange(DaemonState& state, int slot) {
    std::lock_guard lock(state.settingsLock);
    ScanSettings& live = state.settings;
    if (live.NumIPinterval[slot] != 0) {
        return;
    }
    const uint32_t hostMask = ~live.AddrInfoIP[slot].netmask;
    live.NumIPinterval[slot] = 1;
    live.HostInterval[slot].start[0] = 1;
    // A /31 or /32 leaves no host numbers: the range 1..0 is empty.
    live.HostInterval[slot].stop[0] = hostMask > 1 ? hostMask - 1 : 0;
}

void AppendHost(DaemonState& state, uint32_t target, const MacAddress& mac) {
    ScanData& scan = state.scan;
    HostRow& row = scan.hostTable.Current();
    SetField(row.ip, DottedAddress(target));
    SetField(row.mac, FormatMac(mac));
    row.hostName[0] = '\0';  // named with the whole interface's rows
    SetField(row.netbiosName, MatchNetbiosName(scan, row.ip, mac));
    scan.hostTable.AppendRow();
}

bool IsStatic(const std::optional<NeighbourEntry>& entry) {
    return entry && NeighbourStateIsStatic(entry->state);
}

// The target's entry after asking for it. An entry that an administrator set is read as it is:
// forgetting it would destroy it, and the kernel never asks for it anyway.
std::optional<NeighbourEntry> ProbeNeighbour(DaemonState& state, NeighbourCache& cache,
                                             int kernelIndex, uint32_t target) {
    const auto cached = cache.Look(kernelIndex, target);
    if (IsStatic(cached)) {
        return cached;
    }
    // A stale entry would only be re-checked and keep its old MAC for seconds: start afresh.
    cache.Forget(kernelIndex, target);
    cache.Provoke(kernelIndex, target);
    std::this_thread::sleep_for(std::chrono::milliseconds(SettingsSnapshot(state).ArpTO));
    return cache.Look(kernelIndex, target);
}

}  // namespace

const char* MatchNetbiosName(const ScanData& scan, const char* ip, const MacAddress& mac) {
    if (!scan.haveRequester) {
        return "";
    }
    const int total = std::clamp(scan.totalCount, 0, kMaxNetbiosEntries);
    for (int e = 0; e < total; ++e) {
        const NetbiosEntry& entry = scan.netbiosNames.entries[static_cast<std::size_t>(e)];
        if (e < scan.udpCount) {
            if (std::strcmp(entry.ip, ip) == 0) {
                return entry.name;
            }
        } else if (entry.macBytes == mac ||
                   std::equal(mac.begin(), mac.end(), entry.macBytes.rbegin())) {
            return entry.name;
        }
    }
    return "";
}

void ResolveInterfaceHosts(DaemonState& state, int slot) {
    ScanData& scan = state.scan;
    scan.hostTable.AppendSeparator();
    RecordDefaultRange(state, slot);

    const ScanSettings settings = SettingsSnapshot(state);
    const InterfaceAddress& interface = settings.AddrInfoIP[slot];
    const uint32_t network = ntohl(interface.address) & interface.netmask;
    errno = 0;
    const auto kernelIndex = state.platform.addresses.KernelIndex(interface.ifNumber);
    if (!kernelIndex) {
        // The interface went away since the last apply, or its table could not be read.
        if (OutOfDescriptors(errno)) {
            TellOutOfDescriptors(scan.toldDescriptorShortage,
                                 "the interface table for the ARP sweep", errno);
        }
        return;
    }
    NeighbourCache& cache = state.platform.neighbours;
    const int firstRow = scan.hostTable.rowCount();
    const HostRanges& ranges = settings.HostInterval[slot];
    const int rangeCount = std::clamp(settings.NumIPinterval[slot], 0, kMaxHostRanges);
    for (int j = 0; j < rangeCount; ++j) {
        // Counted in 64 bits so that a range ending at the top host number cannot wrap.
        for (uint64_t h = ranges.start[j]; h <= ranges.stop[j] && !scan.hostTable.Full(); ++h) {
            const uint32_t target = htonl(network | static_cast<uint32_t>(h));
            state.probeAddress[static_cast<std::size_t>(slot)].sin_addr.s_addr = target;
            const auto entry = ProbeNeighbour(state, cache, *kernelIndex, target);
            if (const auto mac = ResolvedMac(entry)) {
                AppendHost(state, target, *mac);
            } else if (!IsStatic(entry)) {
                // An unanswered entry would linger; forgetting it keeps the kernel's bounded
                // neighbour table from filling up over a large subnet.
                cache.Forget(*kernelIndex, target);
            }
        }
    }
    LookUpHostNames(scan.hostTable, firstRow, scan.hostTable.rowCount(), settings.useDNS != 0,
                    state.platform.resolver);
}

}  // namespace nodulex
