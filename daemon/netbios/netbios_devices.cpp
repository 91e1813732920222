/*
 * Derives the device list from the address table, one device per distinct interface number.
 */
#include "daemon/netbios/netbios_devices.h"

#include <algorithm>

namespace nodulex {

std::optional<std::vector<NetbiosDevice>> TcpbeuiDevices::Enumerate() {
    std::vector<int> lanas;
    for (const InterfaceAddress& entry : addresses_.Read()) {
        // An interface with several addresses appears once: numbers 2, 0, 2 and -1 give NBT0 and
        // NBT2.
        if (entry.ifNumber >= 0 && entry.ifNumber < kMaxInterfaces &&
            std::find(lanas.begin(), lanas.end(), entry.ifNumber) == lanas.end()) {
            lanas.push_back(entry.ifNumber);
        }
    }
    std::sort(lanas.begin(), lanas.end());
    std::vector<NetbiosDevice> devices;
    for (int lana : lanas) {
        devices.push_back({"NBT" + std::to_string(lana), kTcpNetbiosDriver, lana});
    }
    return devices;
}

}  // namespace nodulex
