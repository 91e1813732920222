#include "daemon/arp_phase.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/arp_packet_probe.h"
#include "daemon/descriptor_limit.h"
#include "daemon/host_names.h"
#include "daemon/ipv6/ipv6_neighbours.h"
#include "daemon/mdns/mdns_phase.h"
#include "daemon/operator_note.h"
#include "daemon/packet/arp_answers.h"
#include "daemon/packet/arp_reply_tap.h"
#include "daemon/packet/arp_sender.h"
#include "daemon/probe_window.h"
#include "daemon/swept_areas.h"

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

bool IsStatic(const std::optional<NeighbourEntry>& entry) {
    return entry && NeighbourStateIsStatic(entry->state);
}

// One address's ARP probe: forget what the kernel holds, make it ask, and read the entry once
// it is valid or its time is over. An entry that an administrator set is read as it is:
// forgetting it would destroy it, and the kernel never asks for it anyway. Every wait also
// takes the ARP answers the capture has received meanwhile.
class ArpProbe : public SweepProbe {
  public:
    ArpProbe(NeighbourCache& cache, int kernelIndex, sockaddr_in& probeAddress, ArpAnswers& answers,
             Clock& clock, std::chrono::microseconds answerWait)
        : cache_(cache),
          kernelIndex_(kernelIndex),
          probeAddress_(probeAddress),
          answers_(answers),
          clock_(clock),
          answerWait_(answerWait),
          lastDeadline_(clock.Now()) {}

    Start Begin(uint32_t target, SweepHit& hit) override {
        probeAddress_.sin_addr.s_addr = target;
        const auto cached = cache_.Look(kernelIndex_, target);
        if (IsStatic(cached)) {
            return Resolved(cached, hit) ? Start::kAnswered : Start::kUnanswered;
        }
        // A stale entry would only be re-checked and keep its old MAC for seconds: start afresh.
        cache_.Forget(kernelIndex_, target);
        const int error = cache_.Provoke(kernelIndex_, target);
        if (error != 0) {
            // No entry was made, so no answer can be read: nothing to wait for.
            if (error == -ENOBUFS) {
                ++refusedForRoom_;
            } else if (askError_ == 0) {
                askError_ = -error;
            }
            return Start::kUnanswered;
        }
        lastDeadline_ = std::max(lastDeadline_, clock_.Now() + answerWait_);
        return Start::kSent;
    }
    bool Await(Clock::TimePoint until, std::vector<uint32_t>& sources) override {
        cache_.AwaitResolved(kernelIndex_, until, sources);
        answers_.TakeWaiting();
        return true;
    }
    bool Confirm(uint32_t target, SweepHit& hit) override {
        return Resolved(cache_.Look(kernelIndex_, target), hit);
    }
    bool Expire(uint32_t target, SweepHit& hit) override {
        const auto entry = cache_.Look(kernelIndex_, target);
        if (Resolved(entry, hit)) {
            return true;
        }
        if (!IsStatic(entry)) {
            // An unanswered entry would linger; forgetting it keeps the kernel's bounded
            // neighbour table from filling up over a large subnet.
            cache_.Forget(kernelIndex_, target);
        }
        return false;
    }

    // Addresses the kernel would not ask for because its neighbour table was full.
    int refusedForRoom() const { return refusedForRoom_; }
    // The first other error with which the kernel refused to ask (an errno), 0 when none.
    int askError() const { return askError_; }
    // When the answers to the last request sent are no longer awaited.
    Clock::TimePoint lastDeadline() const { return lastDeadline_; }

  private:
    static bool Resolved(const std::optional<NeighbourEntry>& entry, SweepHit& hit) {
        const auto mac = ResolvedMac(entry);
        if (mac) {
            hit.mac = *mac;
        }
        return mac.has_value();
    }

    NeighbourCache& cache_;
    const int kernelIndex_;
    sockaddr_in& probeAddress_;
    ArpAnswers& answers_;
    Clock& clock_;
    const std::chrono::microseconds answerWait_;
    Clock::TimePoint lastDeadline_;
    int refusedForRoom_ = 0;
    int askError_ = 0;
};

// The interface's host ranges as addresses, range after range.
std::vector<AddressSpan> InterfaceTargets(const ScanSettings& settings, int slot) {
    const InterfaceAddress& interface = settings.AddrInfoIP[slot];
    const uint32_t network = ntohl(interface.address) & interface.netmask;
    const HostRanges& ranges = settings.HostInterval[slot];
    std::vector<AddressSpan> spans;
    for (int j = 0; j < std::clamp(settings.NumIPinterval[slot], 0, kMaxHostRanges); ++j) {
        if (ranges.start[j] <= ranges.stop[j]) {
            spans.push_back({network | ranges.start[j], network | ranges.stop[j]});
        }
    }
    return spans;
}

// Why the sweep just made did not look, "" when it did: its link failed meanwhile (the most
// telling), the capture failed, requests could not be made (`askFailure`), the kernel's
// neighbour table had no room, or the rows ran out (`cut`).
std::string SweepFailure(const std::string& linkFailure, int captureError,
                         const std::string& askFailure, int refusedForRoom, bool cut) {
    if (!linkFailure.empty()) {
        return linkFailure;
    }
    if (captureError != 0) {
        return std::string("answer capture: ") + std::strerror(captureError);
    }
    if (!askFailure.empty()) {
        return askFailure;
    }
    if (refusedForRoom > 0) {
        return kLookTableFull;
    }
    return cut ? kLookHostTableFull : "";
}

// Opens the packet socket that a window sweep sends its requests on; false when it cannot be
// had, and the sweep then asks through the kernel's neighbour cache, as one at a time does:
// slower, the same rows.
bool OpenPacketSender(DaemonState& state, int kernelIndex) {
    ArpSender& sender = state.platform.arpSender;
    errno = 0;
    if (sender.Open(kernelIndex) && sender.OwnMac()) {
        return true;
    }
    const int error = errno != 0 ? errno : EIO;
    sender.Close();
    if (OutOfDescriptors(error)) {
        TellOutOfDescriptors(state.scan.toldDescriptorShortage,
                             "a packet socket for the ARP sweep's requests", error);
    } else if (!std::exchange(state.toldNoPacketSender, true)) {
        NoteToOperator(std::string("no packet socket to send ARP requests on (") +
                       std::strerror(error) +
                       "): window sweeps ask through the kernel's neighbour cache instead");
    }
    return false;
}

// What one sweep gave: its rows, when its last answers are no longer awaited, and why its
// requests could not all be made.
struct SweepOutcome {
    std::vector<SweepHit> hits;
    Clock::TimePoint lastDeadline;
    std::string askFailure;
    int refusedForRoom = 0;
};

// The window sweep on the packet socket (already open).
SweepOutcome SweepByPackets(DaemonState& state, const SweepPlan& plan, int kernelIndex,
                            uint32_t ownIp, ArpReplyTap& tap, ArpAnswers& answers) {
    Clock& clock = state.platform.clock;
    ArpSender& sender = state.platform.arpSender;
    const bool threads = sender.SharedByThreads() && plan.pacing.rate > kOneSenderRate;
    PacketArpProbe probe(state.platform.neighbours, kernelIndex, sender, tap, answers, ownIp, clock,
                         plan.answerWait, threads ? kArpSenderThreads : 0);
    // The socket stays open for the next sweep (see PacketArpSender).
    SweepOutcome outcome{RunSweep(plan, probe, clock), probe.lastDeadline(), "", 0};
    if (probe.waitError() != 0) {
        outcome.askFailure = std::string("answer capture: ") + std::strerror(probe.waitError());
    } else if (probe.sendError() != 0) {
        outcome.askFailure = std::string("packet socket: ") + std::strerror(probe.sendError());
    }
    return outcome;
}

// The sweep through the kernel's neighbour cache.
SweepOutcome SweepByNeighbourCache(DaemonState& state, const SweepPlan& plan, int slot,
                                   int kernelIndex, ArpAnswers& answers) {
    NeighbourCache& cache = state.platform.neighbours;
    errno = 0;
    if (!cache.Listen() && OutOfDescriptors(errno)) {
        // Without notifications every address waits its whole ArpTO: slower, the same rows.
        TellOutOfDescriptors(state.scan.toldDescriptorShortage,
                             "a neighbour notification socket for the ARP sweep", errno);
    }
    Clock& clock = state.platform.clock;
    ArpProbe probe(cache, kernelIndex, state.probeAddress[static_cast<std::size_t>(slot)], answers,
                   clock, plan.answerWait);
    SweepOutcome outcome{RunSweep(plan, probe, clock), probe.lastDeadline(), "",
                         probe.refusedForRoom()};
    cache.StopListening();
    if (probe.askError() != 0) {
        outcome.askFailure = std::string("neighbour cache: ") + std::strerror(probe.askError());
    }
    return outcome;
}

// The kernel index of the live interface when it can be swept now; else std::nullopt, and
// `area` says why. `area` gets the interface's name (or its address, while none is known).
std::optional<int> ReadyToSweep(DaemonState& state, const InterfaceAddress& interface,
                                history::SweptArea& area) {
    ScanData& scan = state.scan;
    const uint32_t address = interface.address;  // packed: copied before it is bound
    const auto remembered = scan.lastLooks.find(address);
    area.where =
        remembered != scan.lastLooks.end() ? remembered->second.where : DottedAddress(address);
    AddressTable& addresses = state.platform.addresses;
    errno = 0;
    const auto kernelIndex = addresses.KernelIndex(interface.ifNumber);
    if (!kernelIndex) {
        // The interface went away since the last apply, or its table could not be read.
        const int error = errno;
        area.failure = kLookAddressGone;
        if (OutOfDescriptors(error)) {
            area.failure = std::string("interface table: ") + std::strerror(error);
            TellOutOfDescriptors(scan.toldDescriptorShortage,
                                 "the interface table for the ARP sweep", error);
        }
        return std::nullopt;
    }
    area.failure = LinkFailure(addresses, interface, *kernelIndex, area.where);
    return area.failure.empty() ? kernelIndex : std::nullopt;
}

// One row per answer, with the MAC the cache holds; the others heard for its address beside.
void AppendHits(ScanData& scan, const std::vector<SweepHit>& hits, const ArpAnswers& answers) {
    HostTable& table = scan.hostTable;
    for (const SweepHit& hit : hits) {
        const int rowNumber = table.rowCount();
        HostRow& row = table.Current();
        SetField(row.ip, DottedAddress(hit.address));
        SetField(row.mac, FormatMac(hit.mac));
        row.hostName[0] = '\0';
        SetField(row.netbiosName, MatchNetbiosName(scan, row.ip, hit.mac));
        table.AppendRow();
        std::vector<MacAddress> others;
        for (const HardwareAddress& mac : answers.MacsOf(hit.address)) {
            if (mac != hit.mac) {
                others.push_back(mac);
            }
        }
        if (!others.empty()) {
            scan.alsoAnswered[rowNumber] = std::move(others);
        }
    }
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
    scan.sectionAreas.push_back(scan.areas.size());
    RecordDefaultRange(state, slot);

    const ScanSettings settings = SettingsSnapshot(state);
    const InterfaceAddress& interface = settings.AddrInfoIP[slot];
    const std::vector<AddressSpan> targets = InterfaceTargets(settings, slot);
    history::SweptArea& area = scan.areas.emplace_back();
    area.spans = AreaSpans(targets);
    const auto kernelIndex = ReadyToSweep(state, interface, area);
    if (!kernelIndex) {
        return;  // nothing to ask on that link
    }
    SweepPlan plan;
    plan.spans = targets;
    plan.answerWait = std::chrono::milliseconds(settings.ArpTO);
    plan.capacity = kMaxHostRows - scan.hostTable.rowCount();
    plan.pacing = state.pacing;
    // A window talks ARP itself; one at a time asks the kernel.
    bool byPackets = plan.pacing.window > 1 && OpenPacketSender(state, *kernelIndex);
    ArpSocket* ownCapture = byPackets ? state.platform.arpSender.Capture() : nullptr;
    // Every answer is recorded, through the tap that shows a window sweep its replies.
    ArpReplyTap tap(ownCapture != nullptr ? *ownCapture : state.platform.arpCapture);
    ArpAnswers answers(tap, area.spans);
    if (!answers.Open(*kernelIndex) && OutOfDescriptors(answers.error())) {
        TellOutOfDescriptors(scan.toldDescriptorShortage,
                             "a packet socket for the ARP sweep's answers", answers.error());
    }
    // Without the capture no reply could be read: the window then asks the kernel too.
    byPackets = byPackets && answers.error() == 0;
    const SweepOutcome outcome =
        byPackets ? SweepByPackets(state, plan, *kernelIndex, interface.address, tap, answers)
                  : SweepByNeighbourCache(state, plan, slot, *kernelIndex, answers);
    const std::vector<SweepHit>& hits = outcome.hits;
    // A second answer to the last requests may still be on its way.
    answers.TakeUntil(outcome.lastDeadline, state.platform.clock);
    answers.Close();
    if (outcome.refusedForRoom > 0) {
        // Those addresses are missing from the scan whether or not a host is there.
        NoteToOperator(
            "the kernel's neighbour table was full: " + std::to_string(outcome.refusedForRoom) +
            " addresses of " + DottedAddress(htonl(ntohl(interface.address) & interface.netmask)) +
            " could not be asked for (raise net.ipv4.neigh.default.gc_thresh3, or "
            "lower --window)");
    }
    area.failure = SweepFailure(
        LinkFailure(state.platform.addresses, interface, *kernelIndex, area.where), answers.error(),
        outcome.askFailure, outcome.refusedForRoom, static_cast<int>(hits.size()) >= plan.capacity);
    if (area.failure.empty()) {
        scan.lastLooks[uint32_t{interface.address}] = area;  // packed: a copy for the key
    }

    HostTable& table = scan.hostTable;
    const int first = table.rowCount();
    AppendHits(scan, hits, answers);
    // Host names once the interface's rows are in place, looked up together.
    LookUpHostNames(table, first, table.rowCount(), settings.useDNS != 0, state.platform.resolver);
    AskMulticastDns(state, interface.address, first, table.rowCount());
    FindIpv6Neighbours(state, *kernelIndex, first, table.rowCount());
}

}  // namespace nodulex
