// The wire's limit for an ARP sweep: the same broadcast requests the window sweep sends, for
// every host number of one subnet, as one burst split over SENDERS threads (a packet socket
// each, no pacing), and the time from the first send until the last reply came in. A reply
// counts until WAIT-MS after the last send. Requests go out from the address in
// ARP_BURST_SENDER_IP and the interface's MAC, as the daemon's. Prints
//   <microseconds until the last reply> <microseconds until every request was sent>
//   <addresses> <addresses that answered>
// and writes "ip mac" for each address that answered to FOUND-FILE when given.
//
//   arp_burst INTERFACE NETWORK-ADDRESS PREFIX-LENGTH SENDERS WAIT-MS [FOUND-FILE]
#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "daemon/packet/arp_reply_tap.h"
#include "daemon/packet/arp_sender.h"
#include "daemon/packet/arp_socket.h"
#include "daemon/thread_priority.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxSenders = 64;
constexpr std::size_t kPacketBufferSize = 64;  // larger than any ARP packet with its padding

long long Microseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: arp_burst INTERFACE NETWORK-ADDRESS PREFIX-LENGTH SENDERS "
                     "WAIT-MS [FOUND-FILE]\n");
        return 2;
    }
    const int kernelIndex = static_cast<int>(if_nametoindex(argv[1]));
    in_addr network{};
    const int prefixLength = std::atoi(argv[3]);
    const int senders = std::atoi(argv[4]);
    const int wait = std::atoi(argv[5]);
    if (kernelIndex == 0 || inet_pton(AF_INET, argv[2], &network) != 1 || prefixLength < 8 ||
        prefixLength > 30 || senders < 1 || senders > kMaxSenders || wait < 0) {
        std::fprintf(stderr, "arp_burst: bad interface, network, prefix, senders or wait\n");
        return 2;
    }
    nodulex::RaiseThreadPriority();  // the scan thread's priority, so both compete alike
    std::vector<std::unique_ptr<nodulex::PacketArpSender>> sockets;
    for (int s = 0; s < senders; ++s) {
        sockets.push_back(std::make_unique<nodulex::PacketArpSender>());
        if (!sockets.back()->Open(kernelIndex)) {
            std::perror("arp_burst: packet socket to send on");
            return 1;
        }
    }
    nodulex::PacketArpSocket capture;
    if (!capture.Open(kernelIndex)) {
        std::perror("arp_burst: packet socket to receive on");
        return 1;
    }
    nodulex::ArpReplyTap replies(capture);
    // The scanner's own address on the interface: the requests' sender, as the daemon's.
    const uint32_t base = ntohl(network.s_addr) & ~((uint32_t{1} << (32 - prefixLength)) - 1);
    const uint32_t last = (uint32_t{1} << (32 - prefixLength)) - 2;
    const char* own = std::getenv("ARP_BURST_SENDER_IP");
    in_addr ownIp{};
    if (own == nullptr || inet_pton(AF_INET, own, &ownIp) != 1) {
        std::fprintf(stderr, "arp_burst: set ARP_BURST_SENDER_IP to the interface's address\n");
        return 2;
    }

    std::atomic<uint32_t> next{1};
    std::atomic<int> sendersLeft{senders};
    std::atomic<long long> sentAllUs{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            nodulex::PacketArpSender& socket = *sockets[static_cast<std::size_t>(s)];
            nodulex::ArpFrame request;
            request.operation = nodulex::kArpRequest;
            request.senderMac = socket.OwnMac().value_or(nodulex::HardwareAddress{});
            request.senderIp = ownIp.s_addr;
            for (uint32_t h = next++; h <= last; h = next++) {
                request.targetIp = htonl(base | h);
                socket.Send(nodulex::BuildArpFrame(request));
            }
            if (--sendersLeft == 0) {
                sentAllUs = Microseconds(Clock::now() - start);
            }
        });
    }
    // Replies are read meanwhile, here, until WAIT-MS after the last request went out.
    std::unordered_map<uint32_t, nodulex::HardwareAddress> answered;
    Clock::time_point lastReply = start;
    std::array<uint8_t, kPacketBufferSize> buffer{};
    for (;;) {
        const bool sending = sendersLeft.load() > 0;
        const auto until =
            start + std::chrono::microseconds(sentAllUs.load()) + std::chrono::milliseconds(wait);
        if (!sending && Clock::now() >= until) {
            break;
        }
        const auto left = sending
                              ? std::chrono::microseconds(1000)
                              : std::chrono::ceil<std::chrono::microseconds>(until - Clock::now());
        if (replies.WaitReadable(left) <= 0) {
            continue;
        }
        while (replies.Receive(buffer) > 0) {
            for (const auto& [address, mac] : replies.TakeHeard()) {
                const uint32_t host = ntohl(address);
                if (host > base && host <= base + last && answered.emplace(address, mac).second) {
                    lastReply = Clock::now();
                }
            }
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
    if (argc == 7) {
        FILE* found = std::fopen(argv[6], "w");
        if (found == nullptr) {
            std::perror(argv[6]);
            return 1;
        }
        for (const auto& [address, mac] : answered) {
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &address, ip, sizeof ip);
            std::fprintf(found, "%s %02x:%02x:%02x:%02x:%02x:%02x\n", ip, mac[0], mac[1], mac[2],
                         mac[3], mac[4], mac[5]);
        }
        std::fclose(found);
    }
    std::printf("%lld %lld %u %zu\n", Microseconds(lastReply - start), sentAllUs.load(), last,
                answered.size());
    return 0;
}
