#include "daemon/netbios_scan.h"

#include <algorithm>
#include <span>

#include "daemon/udp_name_query.h"

namespace nodulex {

void NetbiosScan::UseLiveInterfaces(const ScanSettings& settings) {
    const auto liveCount =
        static_cast<std::size_t>(std::clamp(settings.NumIPaddr, 0, kMaxInterfaces));
    requester_.UseInterfaces(std::span<const InterfaceAddress>(settings.AddrInfoIP, liveCount));
}

bool NetbiosScan::ReadWorkstationInfo(const ScanSettings& settings) {
    SelectNetbiosAdapters(settings, devices_, adapters_);
    UseLiveInterfaces(settings);
    return nodulex::ReadWorkstationInfo(requester_, domain_);
}

int NetbiosScan::QueryNames(const ScanSettings& settings, ProbeAddresses& probeAddress,
                            NetbiosNameList& names, int& udpCount) {
    udpCount = 0;
    UseLiveInterfaces(settings);
    CollectDomainServers(requester_, settings.useOthD != 0, domain_);
    if (domain_.serverCount <= 0) {
        return 0;
    }
    const std::vector<std::string> queried = domain_.QueriedNames();
    NameListWriter writer(names, 0);
    UdpNameQuery query{socket_, settings, adapters_.tcpbeuiInterface, probeAddress, writer};
    udpCount = QueryNamesOverUdp(queried, query);
    return QueryAdapterStatus(udpCount, queried, adapters_, devices_, names);
}

}  // namespace nodulex
