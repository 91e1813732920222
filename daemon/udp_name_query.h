// The UDP name query of a scan: each collected name asked by broadcast on the flagged live
// interfaces, each first answer giving an (address, name) pair.
#pragma once

#include <array>
#include <span>
#include <string>

#include "common/scan_settings.h"
#include "daemon/name_list_writer.h"
#include "daemon/netbios/name_query.h"
#include "daemon/netbios/udp_socket.h"
#include "daemon/netbios_phase.h"

namespace nodulex {

struct UdpNameQuery {
    UdpSocket& socket;
    const ScanSettings& settings;                              // live interfaces, `PingTO`
    const std::array<bool, kMaxInterfaces>& tcpbeuiInterface;  // interfaces that are asked
    ProbeAddresses& probeAddress;                              // port set by the scan cycle
    NameListWriter& names;
};

// Sends `request` to the subnet broadcast of every flagged live interface in slot order (never
// to 255.255.255.255) and takes one datagram per interface within `PingTO` seconds; a positive
// answer appends its address and name. Returns the number of entries appended.
int BroadcastNameQuery(const NameQueryRequest& request, UdpNameQuery& query);

// Every name in order, each by BroadcastNameQuery; returns the sum of the answers.
int QueryNamesOverUdp(std::span<const std::string> names, UdpNameQuery& query);

}  // namespace nodulex
