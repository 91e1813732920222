// Every ARP answer that comes in on an interface while its sweep runs, beside what the kernel's
// neighbour cache keeps (one MAC an address): replies, and announcements of an address by its
// holder, for the swept addresses only. Two MACs for one address are a conflict that the cache
// alone would hide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daemon/packet/arp_frame.h"
#include "daemon/packet/arp_socket.h"
#include "daemon/platform/clock.h"

namespace nodulex {

// Distinct MACs kept per address; a host that answers with more is a tool or a flood.
inline constexpr std::size_t kMaxAnswerMacsPerAddress = 8;
// Packets read per sweep at most: a flood on the LAN costs the capture, never the sweep.
inline constexpr long kMaxAnswerPacketsPerSweep = 1 << 18;
// Packets read per look at most, so that a flood cannot hold up the sends.
inline constexpr int kMaxAnswerPacketsPerLook = 256;

// A reply, or an announcement of the sender's own address, from a station's own MAC (no
// group address, not all zeros): what says which MAC holds the sender address. A plain
// request only asks, and its sender address is often not one of those swept.
bool IsAnswerFromStation(const ArpFrame& frame);

class ArpAnswers {
  public:
    // `spans`: the swept addresses, first and last of each span, in host byte order.
    ArpAnswers(ArpSocket& socket, std::vector<std::pair<uint32_t, uint32_t>> spans);
    ~ArpAnswers() { Close(); }
    ArpAnswers(const ArpAnswers&) = delete;
    ArpAnswers& operator=(const ArpAnswers&) = delete;

    // Starts the capture on the interface; false, with error() set, when it cannot.
    bool Open(int kernelIndex);
    // Takes the packets that wait now, without waiting.
    void TakeWaiting();
    // Takes the packets that come until `until` on `clock`.
    void TakeUntil(Clock::TimePoint until, Clock& clock);
    void Close();

    // The MACs that answered for `address` (network byte order), in the order they came.
    const std::vector<HardwareAddress>& MacsOf(uint32_t address) const;
    // The errno that ended the capture (or kept it from starting); 0 while it has not failed.
    int error() const { return error_; }

  private:
    void Fail(int error);
    void Record(const ArpFrame& frame);
    bool Swept(uint32_t address) const;

    ArpSocket& socket_;
    const std::vector<std::pair<uint32_t, uint32_t>> spans_;
    std::unordered_map<uint32_t, std::vector<HardwareAddress>> macs_;
    bool open_ = false;
    long packets_ = 0;
    int error_ = 0;
};

}  // namespace nodulex
