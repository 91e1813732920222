// The ARP sweep's bare cost: the daemon's own neighbour-cache calls, in the order of its
// one-at-a-time sweep (look, forget, ask, wait until the kernel says the entry is valid or the
// ARP wait is over, read, forget an unanswered one), over every host number of one subnet,
// without host table, names or reports. Set beside the daemon's
// scan it shows what the sweep itself costs and how much of that the kernel spends inside the
// call that sends the ARP request (on a namespace LAN the bridge hands that broadcast to every
// host namespace before the call returns). Prints
//   <microseconds for the sweep> <microseconds inside the send calls> <addresses> <answered>
//
//   arp_probe_time INTERFACE NETWORK-ADDRESS PREFIX-LENGTH ARP-WAIT-MS
#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "daemon/platform/neighbour_cache.h"
#include "daemon/thread_priority.h"

namespace {

using Clock = std::chrono::steady_clock;

long long Microseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: arp_probe_time INTERFACE NETWORK-ADDRESS PREFIX-LENGTH ARP-WAIT-MS\n");
        return 2;
    }
    const int kernelIndex = static_cast<int>(if_nametoindex(argv[1]));
    in_addr network{};
    const int prefixLength = std::atoi(argv[3]);
    const int arpWait = std::atoi(argv[4]);
    if (kernelIndex == 0 || inet_pton(AF_INET, argv[2], &network) != 1 || prefixLength < 1 ||
        prefixLength > 30 || arpWait < 0) {
        std::fprintf(stderr, "arp_probe_time: bad interface, network, prefix or wait\n");
        return 2;
    }
    nodulex::RaiseThreadPriority();  // the scan thread's priority, so both compete alike
    nodulex::NetlinkNeighbourCache cache;
    if (!cache.IsOpen() || !cache.Listen()) {
        std::fprintf(stderr, "arp_probe_time: no netlink sockets (needs CAP_NET_ADMIN)\n");
        return 1;
    }

    const uint32_t base = ntohl(network.s_addr) & ~((uint32_t{1} << (32 - prefixLength)) - 1);
    const uint32_t last = (uint32_t{1} << (32 - prefixLength)) - 2;
    long long sending = 0;
    int answered = 0;
    const auto start = Clock::now();
    std::vector<uint32_t> resolved;
    for (uint32_t h = 1; h <= last; ++h) {
        const uint32_t target = htonl(base | h);
        cache.Look(kernelIndex, target);
        cache.Forget(kernelIndex, target);
        const auto sendStart = Clock::now();
        cache.Provoke(kernelIndex, target);
        const auto sent = Clock::now();
        sending += Microseconds(sent - sendStart);
        const auto deadline = sent + std::chrono::milliseconds(arpWait);
        resolved.clear();
        while (Clock::now() < deadline &&
               std::find(resolved.begin(), resolved.end(), target) == resolved.end()) {
            cache.AwaitResolved(kernelIndex, deadline, resolved);
        }
        if (cache.Read(kernelIndex, target)) {
            ++answered;
        } else {
            cache.Forget(kernelIndex, target);
        }
    }
    std::printf("%lld %lld %u %d\n", Microseconds(Clock::now() - start), sending, last, answered);
    return 0;
}
