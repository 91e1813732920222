/*
 * Finds the IPv6 addresses of one interface's neighbours and attaches them to the host rows with
 * the same MAC. FindIpv6Neighbours first has AskAllNodes send the echoes and listen, and only then
 * reads the kernel's neighbour table, so that the table can hold what the exchange taught it. Both
 * sources meet in one map keyed by MAC text, which is then matched against the rows. Echo replies
 * add no address themselves; they only prolong the wait.
 */
#include "daemon/ipv6/ipv6_neighbours.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "daemon/descriptor_limit.h"
#include "daemon/ipv6/icmp6_message.h"
#include "daemon/operator_note.h"

namespace nodulex {

namespace {

constexpr std::size_t kIcmp6ReceiveSize = 1280;  // the IPv6 minimum MTU: an RA fits

using AddressesByMac = std::map<std::string, std::set<Ipv6Address>>;  // FormatMac text

// Tells the operator of the first failure in the daemon's life; the scan goes on without.
void TellFailure(DaemonState& state, int kernelIndex, const std::string& what, int error) {
    // A descriptor shortage has its own flag and leaves toldIpv6Failure alone, so a later failure
    // of another kind is still told.
    if (OutOfDescriptors(error)) {
        TellOutOfDescriptors(state.scan.toldDescriptorShortage, what, error);
        return;
    }
    if (std::exchange(state.toldIpv6Failure, true)) {
        return;
    }
    const auto link = state.platform.addresses.ReadLink(kernelIndex);
    const std::string where = link ? link->name : "interface " + std::to_string(kernelIndex);
    NoteToOperator("no IPv6 neighbours on " + where + " (" + what + ": " + std::strerror(error) +
                   "); the scans go on without them");
}

// Sends the echoes and waits for the answers; the routers' MACs heard go into `found`.
// False when nothing could be sent.
bool AskAllNodes(DaemonState& state, int kernelIndex, const std::vector<Ipv6Address>& sources,
                 AddressesByMac& found) {
    Icmp6Socket& socket = state.platform.icmp6;
    Clock& clock = state.platform.clock;
    // Cleared so that a failure that sets no errno is reported as EIO and not as some older error.
    errno = 0;
    if (!socket.Open(kernelIndex)) {
        TellFailure(state, kernelIndex, "an ICMPv6 socket", errno != 0 ? errno : EIO);
        return false;
    }
    const auto request = BuildEcho6Request();
    int sendError = 0;
    std::size_t sent = 0;
    for (std::size_t i = 0; i < std::min(sources.size(), kMaxIpv6EchoSources); ++i) {
        const int error = socket.SendAllNodes(sources[i], request);
        sent += error == 0 ? 1 : 0;
        // Keeps the first error; it is reported only when no source could send, as one successful
        // echo is enough to go on.
        sendError = sendError != 0 ? sendError : error;
    }
    if (sent == 0) {
        socket.Close();
        TellFailure(state, kernelIndex, "the echo to ff02::1", sendError != 0 ? sendError : EIO);
        return false;
    }
    const int pingSeconds = std::max(SettingsSnapshot(state).PingTO, 0);
    const auto deadline = clock.Now() + std::chrono::seconds(pingSeconds);
    // With PingTO 2 and an answer after 0.1 s, the end moves from 0.2 s to 0.3 s; further answers
    // push it on, but never past 2 s. With PingTO 0 the loop does not run.
    auto quietEnd = std::min(deadline, clock.Now() + kIpv6QuietSpan);
    uint8_t buffer[kIcmp6ReceiveSize];
    while (clock.Now() < quietEnd) {
        // Rounded up, because a remainder below one microsecond would otherwise become a wait of
        // zero and make the loop spin.
        const auto left = std::chrono::ceil<std::chrono::microseconds>(quietEnd - clock.Now());
        const int ready = socket.WaitReadable(left);
        if (ready < 0) {
            break;  // what the kernel learnt meanwhile is read all the same
        }
        if (ready == 0) {
            continue;
        }
        Icmp6Origin origin;
        const long length = socket.Receive(buffer, origin);
        if (length < 0) {
            continue;
        }
        const Icmp6Heard heard =
            ReadIcmp6Message({buffer, static_cast<std::size_t>(length)}, origin);
        // Unrelated messages do not move quietEnd, so other traffic on the socket cannot stretch
        // the wait.
        if (heard.kind == Icmp6Heard::Kind::kOther) {
            continue;
        }
        if (heard.mac) {
            found[FormatMac(*heard.mac)].insert(origin.source);
        }
        quietEnd = std::min(deadline, clock.Now() + kIpv6QuietSpan);
    }
    socket.Close();
    return true;
}

std::string Ipv6Text(const Ipv6Address& address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return text;
}

}  // namespace

void FindIpv6Neighbours(DaemonState& state, int kernelIndex, int firstRow, int endRow) {
    if (!state.findIpv6Neighbours || firstRow >= endRow) {
        return;
    }
    const std::vector<Ipv6Address> sources = state.platform.icmp6.OwnAddresses(kernelIndex);
    if (sources.empty()) {
        return;  // no IPv6 on that link: nothing to ask, nothing failed
    }
    AddressesByMac found;
    if (!AskAllNodes(state, kernelIndex, sources, found)) {
        return;
    }
    errno = 0;
    const auto neighbours = state.platform.neighbours.ListIpv6(kernelIndex);
    if (!neighbours) {
        TellFailure(state, kernelIndex, "the IPv6 neighbour table", errno != 0 ? errno : EIO);
        return;
    }
    for (const Ipv6Neighbour& neighbour : *neighbours) {
        found[FormatMac(neighbour.mac)].insert(neighbour.address);
    }
    const HostTable& table = state.scan.hostTable;
    for (int row = firstRow; row < endRow; ++row) {
        const auto addresses = found.find(table.Row(row).mac);
        if (addresses == found.end()) {
            continue;
        }
        // The lookup by row creates a missing entry, so it comes after the match: rows without
        // addresses get none. Only the ipv6 list is replaced; the entry's other findings stay.
        std::vector<std::string>& list = state.scan.discovered[row].ipv6;
        list.clear();
        for (const Ipv6Address& address : addresses->second) {
            if (list.size() == kMaxIpv6AddressesPerHost) {
                break;
            }
            list.push_back(Ipv6Text(address));
        }
    }
}

}  // namespace nodulex
