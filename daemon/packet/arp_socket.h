// A packet socket that receives the ARP packets coming in on one interface, for the capture of
// every answer during a sweep. It sends nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

namespace nodulex {

// One packet that came in on the packet socket `socket` (never one this machine sent), without
// waiting: its whole length (it may be longer than `buffer`, which then holds its start), and
// its protocol (network byte order) in `protocol`; 0 when none waits; < 0, with errno set, when
// the socket failed (ENETDOWN among them: the interface went down).
// `source`, when given, gets the link-layer sender (zeros when it is no 6-byte address).
long ReceiveIncomingPacket(int socket, std::span<uint8_t> buffer, uint16_t& protocol,
                           std::array<uint8_t, 6>* source = nullptr);

class ArpSocket {
  public:
    virtual ~ArpSocket() = default;
    // Starts receiving on the interface with kernel index `kernelIndex`; false, with errno
    // set, when it cannot (no CAP_NET_RAW, no descriptor left, no such interface).
    virtual bool Open(int kernelIndex) = 0;
    // > 0 when a packet can be read, 0 when `timeout` passed, < 0 on error.
    virtual int WaitReadable(std::chrono::microseconds timeout) = 0;
    // One packet that came in (never one this machine sent) into `buffer`, without its link
    // header: its length (it may be longer than `buffer`, which then holds its start); 0 when
    // none waits; < 0, with errno set, when the socket failed.
    virtual long Receive(std::span<uint8_t> buffer) = 0;
    virtual void Close() = 0;
};

// AF_PACKET, SOCK_DGRAM, ETH_P_ARP, bound to the interface; needs CAP_NET_RAW.
class PacketArpSocket : public ArpSocket {
  public:
    PacketArpSocket() = default;
    ~PacketArpSocket() override { Close(); }
    PacketArpSocket(const PacketArpSocket&) = delete;
    PacketArpSocket& operator=(const PacketArpSocket&) = delete;

    bool Open(int kernelIndex) override;
    int WaitReadable(std::chrono::microseconds timeout) override;
    long Receive(std::span<uint8_t> buffer) override;
    void Close() override;

  private:
    int socket_ = -1;
};

}  // namespace nodulex
