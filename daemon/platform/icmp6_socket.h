// A raw ICMPv6 socket on one interface: echo requests to the all-nodes address out, the echo
// replies and router advertisements that reach the interface in.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "daemon/platform/neighbour_cache.h"

namespace nodulex {

// Where a received ICMPv6 message came from.
struct Icmp6Origin {
    Ipv6Address source{};
    int hopLimit = -1;  // its IPv6 hop limit, -1 when the kernel did not say
};

class Icmp6Socket {
  public:
    virtual ~Icmp6Socket() = default;
    // The IPv6 addresses the interface holds, link-local ones first; empty when it has none
    // (IPv6 off on it) or the addresses cannot be read.
    virtual std::vector<Ipv6Address> OwnAddresses(int kernelIndex) = 0;
    // Opens the socket on `kernelIndex`, taking echo replies and router advertisements only;
    // false, with errno set, when it cannot.
    virtual bool Open(int kernelIndex) = 0;
    // Sends `message` to ff02::1 from `source` (one of OwnAddresses); 0 or an errno.
    virtual int SendAllNodes(const Ipv6Address& source, std::span<const uint8_t> message) = 0;
    // > 0 when a message can be read, 0 when `timeout` passed, < 0 on error.
    virtual int WaitReadable(std::chrono::microseconds timeout) = 0;
    // One ICMPv6 message (no IPv6 header) into `buffer`; its length, or < 0 on failure.
    virtual long Receive(std::span<uint8_t> buffer, Icmp6Origin& origin) = 0;
    virtual void Close() = 0;
};

class RawIcmp6Socket : public Icmp6Socket {
  public:
    ~RawIcmp6Socket() override { Close(); }
    std::vector<Ipv6Address> OwnAddresses(int kernelIndex) override;
    bool Open(int kernelIndex) override;
    int SendAllNodes(const Ipv6Address& source, std::span<const uint8_t> message) override;
    int WaitReadable(std::chrono::microseconds timeout) override;
    long Receive(std::span<uint8_t> buffer, Icmp6Origin& origin) override;
    void Close() override;

  private:
    int socket_ = -1;
    int kernelIndex_ = 0;
};

// The socket the daemon uses, for the process's life.
Icmp6Socket& MachineIcmp6Socket();

// True for an address in fe80::/10.
bool IsLinkLocal(const Ipv6Address& address);

}  // namespace nodulex
