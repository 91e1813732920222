#include "daemon/lan_requester_factory.h"

#include "daemon/netbios/lan_requester.h"
#include "daemon/netbios/netbios_devices.h"
#include "daemon/netbios/udp_socket.h"
#include "daemon/netbios_scan.h"

namespace nodulex {

namespace {

// The Linux parts the phase runs on, built before the phase that refers to them.
struct LinuxNetbiosParts {
    LinuxAddressTable addresses;
    LinuxUdpSocket requesterSocket;
    LinuxUdpSocket querySocket;
    NbtLanRequester requester{requesterSocket};
    TcpbeuiDevices devices{addresses};
};

class LinuxNetbiosPhase : private LinuxNetbiosParts, public NetbiosScan {
  public:
    LinuxNetbiosPhase() : NetbiosScan(requester, devices, querySocket) {}
};

}  // namespace

std::unique_ptr<NetbiosPhase> MakeNetbiosPhase() {
    return std::make_unique<LinuxNetbiosPhase>();
}

}  // namespace nodulex
