#include "daemon/ping_sweep.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/descriptor_limit.h"
#include "daemon/host_names.h"
#include "daemon/icmp_echo.h"
#include "daemon/probe_window.h"
#include "daemon/swept_areas.h"

namespace nodulex {

namespace {

constexpr std::size_t kReceiveBufferSize = 768;  // one datagram, IP header included
// Datagrams taken per wait at most, so that a flood of ICMP cannot hold up the sends.
constexpr int kMaxDatagramsPerWait = 256;

// The echo request of every address; the raw socket yields every ICMP datagram that comes in,
// and only our echo reply from a probed address answers it: unreachables, other programs'
// replies and late replies to earlier probes are passed over.
class EchoProbe : public SweepProbe {
  public:
    EchoProbe(IcmpSocket& icmp, Clock& clock)
        : icmp_(icmp), clock_(clock), request_(BuildEchoRequest()) {}

    Start Begin(uint32_t target, SweepHit&) override {
        icmp_.Send(target, request_);
        return Start::kSent;
    }
    bool Await(Clock::TimePoint until, std::vector<uint32_t>& sources) override {
        const auto left = std::chrono::ceil<std::chrono::microseconds>(until - clock_.Now());
        int ready = icmp_.WaitReadable(std::max(left, std::chrono::microseconds(0)));
        if (ready < 0) {
            return false;
        }
        std::array<uint8_t, kReceiveBufferSize> datagram{};
        for (int taken = 0; ready > 0 && taken < kMaxDatagramsPerWait; ++taken) {
            const long length = icmp_.Receive(datagram);
            if (length < 0) {
                return false;  // the probes in flight get no row, and the sweep goes on
            }
            const std::span<const uint8_t> received(datagram.data(),
                                                    static_cast<std::size_t>(length));
            const uint32_t source = DatagramSource(received);
            if (IsEchoReplyFor(received, source)) {
                sources.push_back(source);
            }
            ready = icmp_.WaitReadable(std::chrono::microseconds(0));
        }
        return true;
    }
    bool Confirm(uint32_t, SweepHit&) override { return true; }
    bool Expire(uint32_t, SweepHit&) override { return false; }

  private:
    IcmpSocket& icmp_;
    Clock& clock_;
    const std::array<uint8_t, kEchoRequestSize> request_;
};

}  // namespace

void PingSweep(DaemonState& state, int rangeIndex) {
    HostTable& table = state.scan.hostTable;
    table.AppendSeparator();
    state.scan.sectionAreas.push_back(state.scan.areas.size());
    const ScanSettings settings = SettingsSnapshot(state);
    const uint32_t start = ntohl(settings.PingStart[rangeIndex]);
    const uint32_t stop = ntohl(settings.PingStop[rangeIndex]);

    SweepPlan plan;
    if (start <= stop) {
        plan.spans.push_back({start, stop});
    }
    history::SweptArea& area = state.scan.areas.emplace_back();
    area.where = kPingArea;
    area.spans = AreaSpans(plan.spans);

    IcmpSocket& icmp = state.platform.icmp;
    errno = 0;
    if (!icmp.Open()) {
        // Without a raw socket (no CAP_NET_RAW) the sweep finds nothing, as ever; a socket
        // missing for want of descriptors is a fault the operator hears of.
        const int error = errno;
        area.failure = std::string("the raw socket could not be opened: ") + std::strerror(error);
        if (OutOfDescriptors(error)) {
            TellOutOfDescriptors(state.scan.toldDescriptorShortage,
                                 "an ICMP socket for the ping sweep", error);
        }
        return;
    }
    plan.answerWait = std::chrono::seconds(settings.PingTO);
    plan.capacity = kMaxHostRows - table.rowCount();
    plan.pacing = state.pacing;
    EchoProbe probe(icmp, state.platform.clock);
    const std::vector<SweepHit> hits = RunSweep(plan, probe, state.platform.clock);
    icmp.Close();
    if (static_cast<int>(hits.size()) >= plan.capacity) {
        area.failure = kLookHostTableFull;  // what came after was not asked for
    }

    const int first = table.rowCount();
    for (const SweepHit& hit : hits) {
        HostRow& row = table.Current();
        SetField(row.ip, DottedAddress(hit.address));  // the reply's source is the probed address
        row.mac[0] = '\0';
        row.hostName[0] = '\0';
        row.netbiosName[0] = '\0';
        table.AppendRow();
    }
    // Host names once the range's rows are in place, looked up together.
    LookUpHostNames(table, first, table.rowCount(), settings.useDNS != 0, state.platform.resolver);
}

}  // namespace nodulex
