// A packet socket that sends ARP requests on one interface, broadcast, for the window sweep:
// the kernel's neighbour cache neither asks nor learns anything for them.
#pragma once

#include <optional>
#include <span>

#include "daemon/packet/arp_frame.h"

namespace nodulex {

class ArpSender {
  public:
    virtual ~ArpSender() = default;
    // Makes the socket send on the interface with kernel index `kernelIndex` and learns the
    // interface's MAC; false, with errno set, when it cannot (no CAP_NET_RAW, no descriptor
    // left, no such interface, or one without a 6-byte hardware address).
    virtual bool Open(int kernelIndex) = 0;
    // The interface's own MAC, once open.
    virtual std::optional<HardwareAddress> OwnMac() const = 0;
    // Sends one ARP packet (kArpPacketSize bytes, no link header) to the broadcast address:
    // 0 once the interface has taken it, else an errno (ENOBUFS, ENETDOWN, ...).
    virtual int Send(std::span<const uint8_t> packet) = 0;
    // Closes the socket; a sweep need not (Open may keep one open across sweeps).
    virtual void Close() = 0;
    // Whether Send may be called from several threads at once.
    virtual bool SharedByThreads() const { return false; }
};

// AF_PACKET, SOCK_DGRAM, receiving nothing (protocol 0); needs CAP_NET_RAW.
class PacketArpSender : public ArpSender {
  public:
    PacketArpSender() = default;
    ~PacketArpSender() override { Close(); }
    PacketArpSender(const PacketArpSender&) = delete;
    PacketArpSender& operator=(const PacketArpSender&) = delete;

    bool Open(int kernelIndex) override;
    std::optional<HardwareAddress> OwnMac() const override { return mac_; }
    int Send(std::span<const uint8_t> packet) override;
    void Close() override;
    bool SharedByThreads() const override { return true; }  // one sendto per request

  private:
    int socket_ = -1;
    int kernelIndex_ = 0;
    std::optional<HardwareAddress> mac_;
};

// The sender the daemon's platform uses unless told otherwise; one per process, used by the
// scan thread only.
ArpSender& MachineArpSender();

}  // namespace nodulex
