// An IPv4 UDP socket for the name service: requests out to a broadcast or unicast address,
// answers in.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <span>

namespace nodulex {

class UdpSocket {
  public:
    virtual ~UdpSocket() = default;
    // A fresh socket on a port the stack chooses; false when it cannot be opened.
    virtual bool Open() = 0;
    virtual bool EnableBroadcast() = 0;
    virtual void Send(const sockaddr_in& destination, std::span<const uint8_t> datagram) = 0;
    // > 0 when a datagram can be read, 0 when `timeoutMs` passed, < 0 on error.
    virtual int WaitReadable(int timeoutMs) = 0;
    // One datagram into `buffer`; its length, or < 0 on failure. `sender` (network byte order)
    // is filled when the length is not negative.
    virtual long Receive(std::span<uint8_t> buffer, uint32_t& sender) = 0;
    virtual void Close() = 0;
};

class LinuxUdpSocket : public UdpSocket {
  public:
    ~LinuxUdpSocket() override { Close(); }
    bool Open() override;
    bool EnableBroadcast() override;
    void Send(const sockaddr_in& destination, std::span<const uint8_t> datagram) override;
    int WaitReadable(int timeoutMs) override;
    long Receive(std::span<uint8_t> buffer, uint32_t& sender) override;
    void Close() override;

  private:
    int socket_ = -1;
};

}  // namespace nodulex
