// The domain and NetBIOS phase of a scan, as the scan cycle sees it.
#pragma once

#include <array>
#include <string>

#include <netinet/in.h>

#include "common/scan_settings.h"
#include "daemon/host_table.h"

namespace nodulex {

using ProbeAddresses = std::array<sockaddr_in, kMaxInterfaces>;  // `probeAddress`

class NetbiosPhase {
  public:
    virtual ~NetbiosPhase() = default;
    // Chooses the NetBIOS adapters and asks the LAN requester who this workstation is; false
    // when there is no requester.
    virtual bool ReadWorkstationInfo(const ScanSettings& settings) = 0;
    virtual std::string LogonDomain() const = 0;
    virtual std::string ComputerName() const = 0;
    // Collects the domains' servers and asks their names over UDP and by adapter status.
    // Returns the total number of entries left in `names`; the first `udpCount` came over UDP.
    virtual int QueryNames(const ScanSettings& settings, ProbeAddresses& probeAddress,
                           NetbiosNameList& names, int& udpCount) = 0;
};

// A machine without a LAN requester.
class NoRequester : public NetbiosPhase {
  public:
    bool ReadWorkstationInfo(const ScanSettings&) override { return false; }
    std::string LogonDomain() const override { return {}; }
    std::string ComputerName() const override { return {}; }
    int QueryNames(const ScanSettings&, ProbeAddresses&, NetbiosNameList&, int& udpCount) override {
        udpCount = 0;
        return 0;
    }
};

}  // namespace nodulex
