#include "daemon/swept_areas.h"

#include <arpa/inet.h>

#include <algorithm>
#include <iterator>

#include "common/address_ranges.h"

namespace nodulex {

namespace {

bool IsLanInterface(int16_t ifNumber) {
    return ifNumber >= 0 && ifNumber < kMaxInterfaces;
}

// The ranges of a requested interface, by the netmask its profile carries; no ranges is the
// whole subnet, as the sweep takes it, when that netmask is known.
std::vector<std::pair<uint32_t, uint32_t>> RequestedSpans(const RequestedInterfaces& requested,
                                                          int i) {
    const InterfaceAddress& interface = requested.AddrInfoIP[i];
    const uint32_t hostMask = ~interface.netmask;
    const uint32_t network = ntohl(interface.address) & interface.netmask;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    const int count = std::clamp(requested.NumIPinterval[i], 0, kMaxHostRanges);
    for (int j = 0; j < count; ++j) {
        const uint32_t start = requested.HostInterval[i].start[j] & hostMask;
        const uint32_t stop = requested.HostInterval[i].stop[j] & hostMask;
        if (start <= stop) {
            spans.emplace_back(network | start, network | stop);
        }
    }
    if (count == 0 && interface.netmask != 0 && hostMask > 1) {
        spans.emplace_back(network | 1, network | (hostMask - 1));
    }
    return spans;
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> AreaSpans(const std::vector<AddressSpan>& spans) {
    std::vector<std::pair<uint32_t, uint32_t>> area;
    std::transform(spans.begin(), spans.end(), std::back_inserter(area),
                   [](const AddressSpan& span) { return std::pair(span.first, span.last); });
    return area;
}

std::string LinkFailure(AddressTable& addresses, const InterfaceAddress& interface, int kernelIndex,
                        std::string& name) {
    const auto link = addresses.ReadLink(kernelIndex);
    if (!link) {
        return kLookAddressGone;  // with its interface
    }
    name = link->name;
    if (!link->up) {
        return kLookInterfaceDown;
    }
    if (!link->carrier) {
        return kLookNoCarrier;
    }
    const auto entries = addresses.Read();
    const bool holds = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.address == interface.address && entry.ifNumber == interface.ifNumber;
    });
    return holds ? "" : kLookAddressGone;
}

void NoteInterfacesWithoutAddress(DaemonState& state) {
    RequestedInterfaces requested;
    {
        std::lock_guard lock(state.settingsLock);
        requested = state.applied;
    }
    const auto entries = state.platform.addresses.Read();
    ScanData& scan = state.scan;
    std::map<uint32_t, history::SweptArea> stillRequested;
    for (int i = 0; i < std::clamp(requested.NumIPaddr, 0, kMaxInterfaces); ++i) {
        const uint32_t address = requested.AddrInfoIP[i].address;
        const auto last = scan.lastLooks.find(address);
        if (last != scan.lastLooks.end()) {
            stillRequested.insert(*last);
        }
        const bool held = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.address == address && IsLanInterface(entry.ifNumber);
        });
        if (held) {
            continue;
        }
        history::SweptArea area;
        if (last != scan.lastLooks.end()) {
            area = last->second;
        } else {
            area.where = DottedAddress(address);
            area.spans = RequestedSpans(requested, i);
        }
        area.failure = kLookAddressGone;
        scan.areas.push_back(std::move(area));
    }
    // Only interfaces still asked for are remembered.
    scan.lastLooks = std::move(stillRequested);
}

}  // namespace nodulex
