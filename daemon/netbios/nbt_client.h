// The requester's side of the name service: broadcast name queries on the live interfaces and
// node status requests to hosts on their subnets. Each query is sent up to kNbtRetryCount
// times, kNbtRetryIntervalMs apart, and answers count only when they belong to it. Queries asked
// together share that schedule: each attempt sends those still unanswered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// A name to find the owners of. With `firstOnly` (a unique name) the search ends at the first
// answer that names an owner; otherwise (a group name) every owner answering within the whole
// schedule is collected. `settledBy`: another question of the same call whose answer makes this
// one needless; its search ends then too.
struct NameQuestion {
    NameField field{};
    bool firstOnly = false;
    std::optional<std::size_t> settledBy;
    // Starts a group (another domain's): sent kNbtDomainPaceMs after what was sent before it,
    // so that many domains asked together do not burst onto the segment at once.
    bool paced = false;
};

class NbtClient {
  public:
    explicit NbtClient(UdpSocket& socket) : socket_(socket), buffer_(kMaxUdpDatagramSize) {}

    // The interfaces that queries go out on, and the subnets whose hosts may be asked.
    void UseInterfaces(std::span<const InterfaceAddress> live);
    bool OnLiveSubnet(uint32_t address) const;

    // For each question, in order, the addresses (network byte order, on a live subnet, each
    // once) that claim its name, in the order they answered, at most kMaxNetbiosEntries of
    // them. All questions are broadcast together, so they cost one schedule in all, not each.
    // std::nullopt when the queries could not be sent.
    std::optional<std::vector<std::vector<uint32_t>>> QueryNames(
        std::span<const NameQuestion> questions);
    // The node status of each of `addresses` on a live subnet that answers, by address. All are
    // asked at once, each with a transaction of its own, so hosts that never answer cost one
    // query's time in all, not each; an answer counts only from the host its transaction asked.
    std::map<uint32_t, NodeStatus> QueryNodeStatuses(std::span<const uint32_t> addresses);
    // How paced questions wait; tests record it instead of sleeping.
    void SetPause(std::function<void(int ms)> pause) { pause_ = std::move(pause); }

  private:
    uint16_t NextTransactionId();
    // Calls `send` at each attempt, then hands every datagram that arrives within the retry
    // interval to `take` with its sender, until `take` returns true: all is answered. `send`
    // sends only what `take` has left unanswered.
    template <typename Send, typename Take>
    bool Exchange(Send send, Take take);
    void Pause(int ms);
    void SendTo(const std::vector<uint32_t>& destinations, std::span<const uint8_t> request);

    UdpSocket& socket_;
    std::vector<InterfaceAddress> live_;
    std::vector<uint8_t> buffer_;
    uint16_t transactionId_ = kNameQueryTransactionId;
    std::function<void(int ms)> pause_;
};

}  // namespace nodulex
