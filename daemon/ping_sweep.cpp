#include "daemon/ping_sweep.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>

#include "daemon/descriptor_limit.h"
#include "daemon/host_names.h"
#include "daemon/icmp_echo.h"

namespace nodulex {

namespace {

constexpr std::size_t kReceiveBufferSize = 768;  // one datagram, IP header included

// Waits until `deadline` for the echo reply of `target`; other ICMP traffic the raw socket sees
// (unreachables, other programs' replies, late replies to earlier probes) is passed over.
bool AwaitEchoReply(IcmpSocket& icmp, uint32_t target,
                    std::chrono::steady_clock::time_point deadline) {
    uint8_t datagram[kReceiveBufferSize];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || icmp.WaitReadable(static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const long length = icmp.Receive(datagram);
        if (length < 0) {
            return false;
        }
        if (IsEchoReplyFor({datagram, static_cast<std::size_t>(length)}, target)) {
            return true;
        }
    }
}

}  // namespace

void PingSweep(DaemonState& state, int rangeIndex) {
    HostTable& table = state.scan.hostTable;
    table.AppendSeparator();
    const ScanSettings settings = SettingsSnapshot(state);
    const uint32_t start = ntohl(settings.PingStart[rangeIndex]);
    const uint32_t stop = ntohl(settings.PingStop[rangeIndex]);

    IcmpSocket& icmp = state.platform.icmp;
    errno = 0;
    if (!icmp.Open()) {
        // Without a raw socket (no CAP_NET_RAW) the sweep finds nothing, as ever; a socket
        // missing for want of descriptors is a fault the operator hears of.
        if (OutOfDescriptors(errno)) {
            TellOutOfDescriptors(state.scan.toldDescriptorShortage,
                                 "an ICMP socket for the ping sweep", errno);
        }
        return;
    }
    const auto request = BuildEchoRequest();
    const auto wait = std::chrono::seconds(settings.PingTO);
    const int firstRow = table.rowCount();
    // Counted in 64 bits: the sweep never wraps past 255.255.255.255.
    for (uint64_t a = start; a <= stop && !table.Full(); ++a) {
        const uint32_t target = htonl(static_cast<uint32_t>(a));
        icmp.Send(target, request);
        if (!AwaitEchoReply(icmp, target, std::chrono::steady_clock::now() + wait)) {
            continue;
        }
        HostRow& row = table.Current();
        SetField(row.ip, DottedAddress(target));  // the reply's source is the probed address
        row.mac[0] = '\0';
        row.netbiosName[0] = '\0';
        row.hostName[0] = '\0';  // named with the whole range's rows
        table.AppendRow();
    }
    icmp.Close();
    LookUpHostNames(table, firstRow, table.rowCount(), settings.useDNS != 0,
                    state.platform.resolver);
}

}  // namespace nodulex
