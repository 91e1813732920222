// A packet socket that sends ARP requests on one interface, broadcast, for the window sweep:
// the kernel's neighbour cache neither asks nor learns anything for them.
#pragma once

#include <optional>
#include <span>

#include "daemon/packet/arp_frame.h"
#include "daemon/packet/arp_socket.h"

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
    // A capture of the ARP packets coming in on the interface Open was given, on the sender's
    // own socket, for the sweep's answers; nullptr when the sender has none (the platform's
    // capture then serves).
    virtual ArpSocket* Capture() { return nullptr; }
};

// AF_PACKET, SOCK_DGRAM, ETH_P_ARP; needs CAP_NET_RAW. The socket is kept from one sweep to
// the next, since closing (or rebinding) a packet socket waits for the kernel's grace period,
// 10 to 30 ms, longer than the sweep of a /24: between sweeps a filter drops every packet, so
// that nothing is queued on it, and its capture opens and closes that gate.
class PacketArpSender : public ArpSender {
  public:
    PacketArpSender() : capture_(*this) {}
    ~PacketArpSender() override { Close(); }
    PacketArpSender(const PacketArpSender&) = delete;
    PacketArpSender& operator=(const PacketArpSender&) = delete;

    bool Open(int kernelIndex) override;
    std::optional<HardwareAddress> OwnMac() const override { return mac_; }
    int Send(std::span<const uint8_t> packet) override;
    void Close() override;
    bool SharedByThreads() const override { return true; }  // one sendto per request
    ArpSocket* Capture() override { return &capture_; }

  private:
    class Receiver : public ArpSocket {
      public:
        explicit Receiver(PacketArpSender& owner) : owner_(owner) {}
        // Takes the packets from now on; only on the interface the sender was opened on.
        bool Open(int kernelIndex) override;
        int WaitReadable(std::chrono::microseconds timeout) override;
        long Receive(std::span<uint8_t> buffer) override;
        // Drops the packets from now on, and those still queued.
        void Close() override;

      private:
        PacketArpSender& owner_;
        bool open_ = false;
    };

    // Lets every packet through to the socket, or none.
    bool Gate(bool open);
    // Reads and drops what is queued, up to the queue's worth.
    void Drain();

    int socket_ = -1;
    int kernelIndex_ = 0;  // the interface it is bound to
    std::optional<HardwareAddress> mac_;
    Receiver capture_;
};

// The sender the daemon's platform uses unless told otherwise; one per process, used by the
// scan thread only.
ArpSender& MachineArpSender();

}  // namespace nodulex
