// A raw ICMP socket: echo requests out, every incoming ICMP datagram (with its IP header) in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nodulex {

class IcmpSocket {
  public:
    virtual ~IcmpSocket() = default;
    // False, with errno set, when the socket cannot be opened (no CAP_NET_RAW, no descriptor
    // left).
    virtual bool Open() = 0;
    // `address` in network byte order; the result is not examined by the sweep.
    virtual void Send(uint32_t address, std::span<const uint8_t> message) = 0;
    // > 0 when a datagram can be read, 0 when `timeout` passed, < 0 on error.
    virtual int WaitReadable(std::chrono::microseconds timeout) = 0;
    // One datagram into `buffer`; its length, or < 0 on failure.
    virtual long Receive(std::span<uint8_t> buffer) = 0;
    virtual void Close() = 0;
};

class RawIcmpSocket : public IcmpSocket {
  public:
    ~RawIcmpSocket() override { Close(); }
    bool Open() override;
    void Send(uint32_t address, std::span<const uint8_t> message) override;
    int WaitReadable(std::chrono::microseconds timeout) override;
    long Receive(std::span<uint8_t> buffer) override;
    void Close() override;

  private:
    int socket_ = -1;
};

}  // namespace nodulex
