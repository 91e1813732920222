/*
 * Rebuilds the live interfaces from a request and later merges the two again for saving.
 * RebuildLiveInterfaces empties the live list, lets ApplyInterfaces fill it from the front, and
 * records the request as `applied`. SettingsToSave pairs that record with the live list through
 * KeptInterfaces. A live interface has the same slot number in the settings and in the probe
 * addresses.
 */
#include "daemon/apply_interfaces.h"

#include <algorithm>

namespace nodulex {

namespace {

bool IsLanInterface(int16_t ifNumber) {
    return ifNumber >= 0 && ifNumber < kMaxInterfaces;
}

// Copies the requested ranges of one interface as host numbers; false when one is unusable.
bool TakeHostRanges(const HostRanges& wanted, int count, uint32_t hostMask, HostRanges& live,
                    int32_t& liveCount) {
    for (int j = 0; j < count; ++j) {
        const uint32_t start = wanted.start[j] & hostMask;
        const uint32_t stop = wanted.stop[j] & hostMask;
        if (start == 0 || stop < start || stop == hostMask) {
            return false;
        }
        live.start[j] = start;
        live.stop[j] = stop;
        ++liveCount;
    }
    return true;
}

}  // namespace

bool FindInterfaceAddress(int slot, ScanSettings& settings, const ProbeAddresses& probeAddress,
                          AddressTable& addresses) {
    const uint32_t wanted = probeAddress[static_cast<std::size_t>(slot)].sin_addr.s_addr;
    for (const InterfaceAddress& entry : addresses.Read()) {
        if (entry.address == wanted && IsLanInterface(entry.ifNumber)) {
            settings.AddrInfoIP[slot] = entry;
            return true;
        }
    }
    return false;
}

void ApplyInterfaces(const RequestedInterfaces& requested, ScanSettings& settings,
                     ProbeAddresses& probeAddress, AddressTable& addresses) {
    // TakeHostRanges counts upwards from what it finds, so a count left from the last rebuild
    // would be added to.
    std::fill(std::begin(settings.NumIPinterval), std::end(settings.NumIPinterval), 0);
    const int wantedCount = std::min(requested.NumIPaddr, kMaxInterfaces);
    for (int i = 0; i < wantedCount && settings.NumIPaddr < kMaxInterfaces; ++i) {
        const int n = settings.NumIPaddr;
        sockaddr_in& probe = probeAddress[static_cast<std::size_t>(n)];
        // The ARP sweep writes its targets into this same slot, so the interface's own address has
        // to be put back before the lookup.
        probe = sockaddr_in{};
        probe.sin_family = AF_INET;
        probe.sin_addr.s_addr = requested.AddrInfoIP[i].address;
        if (!FindInterfaceAddress(n, settings, probeAddress, addresses)) {
            continue;  // slot n is reused by the next requested interface
        }
        const int rangeCount = std::clamp(requested.NumIPinterval[i], 0, kMaxHostRanges);
        // The mask comes from the entry the machine reported, not from the request, so a changed
        // netmask takes effect here.
        const uint32_t hostMask = ~settings.AddrInfoIP[n].netmask;
        if (!TakeHostRanges(requested.HostInterval[i], rangeCount, hostMask,
                            settings.HostInterval[n], settings.NumIPinterval[n])) {
            settings.NumIPinterval[n] = 0;  // this interface is not taken
            return;
        }
        // The slot counts only once its address and ranges are complete. If A, B and C are
        // requested and B is missing, C lands in slot 1.
        ++settings.NumIPaddr;
    }
}

InterfaceSet KeptInterfaces(const RequestedInterfaces& applied, const InterfaceSet& live) {
    // The live interfaces are those of `applied` that the rebuild took, in the same order, so
    // the next live one, when it has the address, is the form of this requested one.
    InterfaceSet kept;
    const int liveCount = std::clamp(live.NumIPaddr, 0, kMaxInterfaces);
    const int wantedCount = std::clamp(applied.NumIPaddr, 0, kMaxInterfaces);
    int n = 0;
    for (int i = 0; i < wantedCount; ++i) {
        const bool isLive =
            n < liveCount && live.AddrInfoIP[n].address == applied.AddrInfoIP[i].address;
        const InterfaceSet& from = isLive ? live : applied;
        // `n` moves on only after a match. With A, B, C applied and A, C live, B is compared with
        // C and kept as requested, then C matches live slot 1.
        const int at = isLive ? n++ : i;
        const int k = kept.NumIPaddr++;
        kept.AddrInfoIP[k] = from.AddrInfoIP[at];
        kept.NumIPinterval[k] = from.NumIPinterval[at];
        kept.HostInterval[k] = from.HostInterval[at];
    }
    return kept;
}

void RebuildLiveInterfaces(DaemonState& state) {
    state.settings.NumIPaddr = 0;
    ApplyInterfaces(state.requested, state.settings, state.probeAddress, state.platform.addresses);
    // Recorded together with the rebuild, because KeptInterfaces depends on the live list having
    // been built from exactly this request.
    state.applied = state.requested;
}

ScanSettings SettingsToSave(const DaemonState& state) {
    ScanSettings saved = state.settings;
    // Uses `applied` rather than `requested`, so interfaces still waiting for a rebuild do not
    // show here yet.
    static_cast<InterfaceSet&>(saved) = KeptInterfaces(state.applied, state.settings);
    return saved;
}

}  // namespace nodulex
