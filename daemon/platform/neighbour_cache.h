// The kernel's neighbour (ARP) cache: look an entry up, forget it, make the kernel ask for an
// address, read what it learnt. Nothing but ARP reaches the target.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "daemon/platform/address_table.h"
#include "daemon/platform/clock.h"

namespace nodulex {

using Ipv6Address = std::array<uint8_t, 16>;

// One IPv6 neighbour of an interface whose link-layer address the kernel knows.
struct Ipv6Neighbour {
    Ipv6Address address{};
    MacAddress mac{};

    bool operator==(const Ipv6Neighbour&) const = default;
};

// One entry of the cache as the kernel holds it.
struct NeighbourEntry {
    uint16_t state = 0;             // NUD_* state
    std::optional<MacAddress> mac;  // its link-layer address, when it has one of 6 bytes
};

class NeighbourCache {
  public:
    virtual ~NeighbourCache() = default;
    // `address` in network byte order; `kernelIndex` is the interface to use.
    virtual void Forget(int kernelIndex, uint32_t address) = 0;
    // 0 once the kernel has taken the request, else a negative errno (-ENOBUFS: its neighbour
    // table is full and no entry could be made).
    virtual int Provoke(int kernelIndex, uint32_t address) = 0;
    // The entry for the address, whatever its state; std::nullopt when there is none.
    virtual std::optional<NeighbourEntry> Look(int kernelIndex, uint32_t address) = 0;
    // The MAC of a resolved entry; std::nullopt while unresolved, failed or absent.
    std::optional<MacAddress> Read(int kernelIndex, uint32_t address);

    // Starts taking the kernel's notifications of changed entries, for AwaitResolved; false,
    // with errno set, when they cannot be had: AwaitResolved then only waits.
    virtual bool Listen() = 0;
    virtual void StopListening() = 0;
    // Waits until `until` at the latest, returning as soon as notifications have come; appends
    // the addresses on `kernelIndex` whose entries they say became valid. A notification is a
    // hint, not the entry: Look tells what the entry holds.
    virtual void AwaitResolved(int kernelIndex, Clock::TimePoint until,
                               std::vector<uint32_t>& addresses) = 0;

    // The IPv6 neighbours of `kernelIndex` in a valid state (NeighbourStateIsValid) with a
    // MAC, in the kernel's order; std::nullopt when the table could not be read.
    virtual std::optional<std::vector<Ipv6Neighbour>> ListIpv6(int kernelIndex) = 0;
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
    int Provoke(int kernelIndex, uint32_t address) override;
    std::optional<NeighbourEntry> Look(int kernelIndex, uint32_t address) override;
    bool Listen() override;
    void StopListening() override;
    void AwaitResolved(int kernelIndex, Clock::TimePoint until,
                       std::vector<uint32_t>& addresses) override;
    std::optional<std::vector<Ipv6Neighbour>> ListIpv6(int kernelIndex) override;

  private:
    int socket_ = -1;
    int notices_ = -1;  // subscribed to the neighbour group while a sweep listens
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
// What one of the kernel's notifications says about an IPv4 entry.
struct NeighbourNotice {
    uint32_t address = 0;  // network byte order
    int kernelIndex = 0;
    uint16_t state = 0;             // NUD_* state
    std::optional<MacAddress> mac;  // NDA_LLADDR when 6 bytes long
};
// The RTM_NEWNEIGH messages about IPv4 entries in one notification datagram, in order; pure,
// for recorded notifications and fuzzing.
std::vector<NeighbourNotice> ParseNeighbourNotices(std::span<const uint8_t> datagram);
// What one datagram of an IPv6 neighbour dump (RTM_GETNEIGH, NLM_F_DUMP) answering `sequence`
// says: the valid entries of `kernelIndex` with a MAC are appended to `neighbours`. Pure, for
// recorded dumps and fuzzing.
struct NeighbourDumpPart {
    bool done = false;  // NLMSG_DONE or an error ended the dump
    int errorCode = 0;  // a negative errno when an error ended it
};
NeighbourDumpPart ParseIpv6NeighbourDump(std::span<const uint8_t> datagram, uint32_t sequence,
                                         int kernelIndex, std::vector<Ipv6Neighbour>& neighbours);
// True for the states in which the entry's link-layer address is valid.
bool NeighbourStateIsValid(uint16_t state);
// True for an entry that an administrator set (PERMANENT or NOARP): the kernel never resolves
// it, so it must be neither forgotten nor asked for again, only read.
bool NeighbourStateIsStatic(uint16_t state);
// The MAC of an entry whose state makes it valid.
std::optional<MacAddress> ResolvedMac(const std::optional<NeighbourEntry>& entry);

}  // namespace nodulex
