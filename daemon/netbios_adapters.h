// The NetBIOS adapters of a scan: which native adapters are asked for adapter status, which
// live interfaces get the UDP name query, and the adapter status pass itself.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/scan_settings.h"
#include "daemon/host_table.h"
#include "daemon/netbios/netbios_devices.h"

namespace nodulex {

struct NetbiosAdapter {
    std::string netName;
    int lana = 0;
};

struct AdapterChoice {
    std::vector<NetbiosAdapter> netbiosAdapters;          // at most kMaxChosenAdapters
    std::array<bool, kMaxInterfaces> tcpbeuiInterface{};  // per live interface slot
};

// Rebuilds `choice` from the devices: "NETBEUI$" devices become adapters, "TCPBEUI$" devices
// flag live interfaces; driver names compare without regard to case. With `NBinterface` set
// the `NBnumInt` flag of a device's adapter number decides, otherwise a live interface with
// that interface number.
void SelectNetbiosAdapters(const ScanSettings& settings, NetbiosDevices& devices,
                           AdapterChoice& choice);

// Asks each name on the chosen adapters in order; the first that answers gives the owner's
// adapter address, appended with the name. Returns answersSoFar plus the entries appended.
int QueryAdapterStatus(int answersSoFar, std::span<const std::string> names,
                       const AdapterChoice& choice, NetbiosDevices& devices, NetbiosNameList& list);

}  // namespace nodulex
