// The domain and NetBIOS phase of a scan on this machine: the adapters, the requester's names,
// the UDP name query and the adapter status pass, in the order the scan cycle calls them.
#pragma once

#include "daemon/domain_listing.h"
#include "daemon/netbios/lan_requester.h"
#include "daemon/netbios/netbios_devices.h"
#include "daemon/netbios/udp_socket.h"
#include "daemon/netbios_adapters.h"
#include "daemon/netbios_phase.h"

namespace nodulex {

class NetbiosScan : public NetbiosPhase {
  public:
    NetbiosScan(LanRequester& requester, NetbiosDevices& devices, UdpSocket& socket)
        : requester_(requester), devices_(devices), socket_(socket) {}

    // SelectNetbiosAdapters, then the workstation information and the session list.
    bool ReadWorkstationInfo(const ScanSettings& settings) override;
    std::string LogonDomain() const override { return domain_.workstation.logonDomain; }
    std::string ComputerName() const override { return domain_.workstation.computerName; }
    // CollectDomainServers; with servers, QueryNamesOverUdp and then QueryAdapterStatus.
    int QueryNames(const ScanSettings& settings, ProbeAddresses& probeAddress,
                   NetbiosNameList& names, int& udpCount) override;

    const AdapterChoice& adapters() const { return adapters_; }
    const DomainNames& domain() const { return domain_; }

  private:
    void UseLiveInterfaces(const ScanSettings& settings);

    LanRequester& requester_;
    NetbiosDevices& devices_;
    UdpSocket& socket_;
    AdapterChoice adapters_;
    DomainNames domain_;
};

}  // namespace nodulex
