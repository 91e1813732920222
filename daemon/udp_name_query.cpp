#include "daemon/udp_name_query.h"

#include <algorithm>

#include "daemon/host_names.h"
#include "daemon/netbios/nbt_client.h"

namespace nodulex {

namespace {

constexpr int kMillisecondsPerSecond = 1000;

void AimAtBroadcasts(UdpNameQuery& query, int liveCount) {
    for (int k = 0; k < liveCount; ++k) {
        query.probeAddress[static_cast<std::size_t>(k)].sin_addr.s_addr =
            SubnetBroadcast(query.settings.AddrInfoIP[k]);
    }
}

// One datagram within `PingTO`; true when it is a positive answer that found room in the list.
bool TakeAnswer(UdpNameQuery& query, std::array<uint8_t, kNameQueryReceiveSize>& buffer) {
    buffer.fill(0);
    const int waitMs = std::max(query.settings.PingTO, 0) * kMillisecondsPerSecond;
    if (query.socket.WaitReadable(waitMs) <= 0) {
        return false;
    }
    uint32_t sender = 0;
    const long length = query.socket.Receive(buffer, sender);
    if (length < 0) {
        return false;
    }
    const std::span<const uint8_t> datagram(buffer.data(), static_cast<std::size_t>(length));
    if (!IsPositiveNameQueryResponse(datagram)) {
        return false;
    }
    NetbiosEntry entry;
    SetField(entry.ip, DottedAddress(FirstAnswerAddress(datagram)));
    SetField(entry.name, DecodeAnswerName(datagram));
    return query.names.Append(entry);
}

}  // namespace

int BroadcastNameQuery(const NameQueryRequest& request, UdpNameQuery& query) {
    if (!query.socket.Open()) {
        return 0;
    }
    const int liveCount = std::clamp(query.settings.NumIPaddr, 0, kMaxInterfaces);
    AimAtBroadcasts(query, liveCount);
    std::array<uint8_t, kNameQueryReceiveSize> buffer{};
    int answers = 0;
    for (int k = 0; k < liveCount; ++k) {
        const sockaddr_in& destination = query.probeAddress[static_cast<std::size_t>(k)];
        if (!query.tcpbeuiInterface[static_cast<std::size_t>(k)] ||
            IsLimitedBroadcast(destination.sin_addr.s_addr)) {
            continue;
        }
        query.socket.EnableBroadcast();
        query.socket.Send(destination, request);
        answers += TakeAnswer(query, buffer) ? 1 : 0;
    }
    query.socket.Close();
    return answers;
}

int QueryNamesOverUdp(std::span<const std::string> names, UdpNameQuery& query) {
    int answers = 0;
    for (const std::string& name : names) {
        answers += BroadcastNameQuery(BuildNameQueryRequest(PaddedNameField(name)), query);
    }
    return answers;
}

}  // namespace nodulex
