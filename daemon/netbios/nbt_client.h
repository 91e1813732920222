// The requester's side of the name service: broadcast name queries on the live interfaces and
// node status requests to hosts on their subnets. Each query is sent up to kNbtRetryCount
// times, kNbtRetryIntervalMs apart, and answers count only when they belong to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "common/scan_settings.h"
#include "daemon/netbios/name_query.h"
#include "daemon/netbios/node_status.h"
#include "daemon/netbios/udp_socket.h"

namespace nodulex {

// Subnet broadcast of an interface, network byte order.
uint32_t SubnetBroadcast(const InterfaceAddress& interface);
// 255.255.255.255, which would leave by every interface: no NetBIOS request ever goes there,
// not even for an interface whose netmask is 0.0.0.0.
bool IsLimitedBroadcast(uint32_t address);

class NbtClient {
  public:
    explicit NbtClient(UdpSocket& socket) : socket_(socket), buffer_(kMaxUdpDatagramSize) {}

    // The interfaces that queries go out on, and the subnets whose hosts may be asked.
    void UseInterfaces(std::span<const InterfaceAddress> live);
    bool OnLiveSubnet(uint32_t address) const;

    // The addresses (network byte order, on a live subnet, each once) that claim `field`, in
    // the order they answered, at most kMaxNetbiosEntries of them; with `firstOnly` the search
    // ends at the first. std::nullopt when the query could not be sent.
    std::optional<std::vector<uint32_t>> QueryName(const NameField& field, bool firstOnly);
    // The node status of a host on a live subnet; std::nullopt when it does not answer.
    std::optional<NodeStatus> QueryNodeStatus(uint32_t address);
    // The node status of each of `addresses` on a live subnet that answers, by address. All are
    // asked at once, so hosts that never answer cost one query's time in all, not each.
    std::map<uint32_t, NodeStatus> QueryNodeStatuses(std::span<const uint32_t> addresses);

  private:
    uint16_t NextTransactionId();
    // Sends `request` to each destination, then hands every datagram that arrives within the
    // retry interval to `take` with its sender, until `take` returns true. `take` may remove
    // destinations; the next attempt goes to those left.
    template <typename Take>
    bool Exchange(std::span<const uint8_t> request, const std::vector<uint32_t>& destinations,
                  Take take);

    UdpSocket& socket_;
    std::vector<InterfaceAddress> live_;
    std::vector<uint8_t> buffer_;
    uint16_t transactionId_ = kNameQueryTransactionId;
};

}  // namespace nodulex
