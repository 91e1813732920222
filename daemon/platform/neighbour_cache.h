// The kernel's neighbour (ARP) cache: forget an entry, make the kernel ask for an address, read
// what it learnt. Nothing but ARP reaches the target.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daemon/platform/address_table.h"

namespace nodulex {

class NeighbourCache {
  public:
    virtual ~NeighbourCache() = default;
    // `address` in network byte order; `kernelIndex` is the interface to use.
    virtual void Forget(int kernelIndex, uint32_t address) = 0;
    virtual void Provoke(int kernelIndex, uint32_t address) = 0;
    // The MAC of a resolved entry; std::nullopt while unresolved, failed or absent.
    virtual std::optional<MacAddress> Read(int kernelIndex, uint32_t address) = 0;
};

// Netlink (NETLINK_ROUTE) implementation; needs CAP_NET_ADMIN.
class NetlinkNeighbourCache : public NeighbourCache {
  public:
    NetlinkNeighbourCache();
    ~NetlinkNeighbourCache() override;
    NetlinkNeighbourCache(const NetlinkNeighbourCache&) = delete;
    NetlinkNeighbourCache& operator=(const NetlinkNeighbourCache&) = delete;

    bool IsOpen() const { return socket_ >= 0; }
    void Forget(int kernelIndex, uint32_t address) override;
    void Provoke(int kernelIndex, uint32_t address) override;
    std::optional<MacAddress> Read(int kernelIndex, uint32_t address) override;

  private:
    int socket_ = -1;
    uint32_t sequence_ = 0;
};

// What one RTM_NEWNEIGH reply says about `address`; pure, for recorded replies and fuzzing.
struct NeighbourReply {
    bool found = false;             // a neighbour message for the address arrived
    bool error = false;             // an NLMSG_ERROR with a non-zero code arrived instead
    int errorCode = 0;              // that code, a negative errno
    uint16_t state = 0;             // NUD_* state
    std::optional<MacAddress> mac;  // NDA_LLADDR when 6 bytes long
    bool done = false;  // a message carrying `sequence` arrived: the request needs no more waiting
};
NeighbourReply ParseNeighbourReply(std::span<const uint8_t> datagram, uint32_t sequence,
                                   uint32_t address);
// True for the states in which the entry's link-layer address is valid.
bool NeighbourStateIsValid(uint16_t state);

}  // namespace nodulex
