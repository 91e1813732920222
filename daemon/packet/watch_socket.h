// A packet socket that hears, on one interface, what stations say by themselves: every ARP
// packet and every IPv4 UDP datagram to port 67 (DHCP clients) or 5353 (multicast DNS). A filter in
// the kernel drops everything else before it is queued, so other traffic costs the daemon nothing.
// It sends nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

namespace nodulex {

// What came in: an ARP packet or an IPv4 packet (each without its link header).
enum class HeardKind { kNone, kArp, kIpv4 };

class WatchSocket {
  public:
    WatchSocket() = default;
    ~WatchSocket() { Close(); }
    WatchSocket(const WatchSocket&) = delete;
    WatchSocket& operator=(const WatchSocket&) = delete;

    // Starts hearing on the interface with kernel index `kernelIndex`; false, with errno set,
    // when it cannot (no CAP_NET_RAW, no descriptor left, no such interface).
    bool Open(int kernelIndex);
    // One packet that came in (never one this machine sent) into `buffer`: its length (the
    // bytes past `buffer` are cut off), with `kind`; 0 when none waits; < 0, with errno set,
    // when the socket failed (the interface went away or down).
    // `source`, when given, gets the link-layer sender's MAC.
    long Receive(std::span<uint8_t> buffer, HeardKind& kind,
                 std::array<uint8_t, 6>* source = nullptr);
    void Close();
    int fd() const { return socket_; }

  private:
    int socket_ = -1;
};

}  // namespace nodulex
