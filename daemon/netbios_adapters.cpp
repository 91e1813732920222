#include "daemon/netbios_adapters.h"

#include <algorithm>
#include <optional>

#include "daemon/name_list_writer.h"
#include "daemon/netbios/ascii_text.h"

namespace nodulex {

namespace {

bool AdapterWanted(const ScanSettings& settings, int lana) {
    return lana >= 0 && lana < kNetbiosAdapters && settings.NBnumInt[lana] != 0;
}

int LiveCount(const ScanSettings& settings) {
    return std::clamp(settings.NumIPaddr, 0, kMaxInterfaces);
}

bool OnLiveInterface(const ScanSettings& settings, int lana) {
    for (int k = 0; k < LiveCount(settings); ++k) {
        if (settings.AddrInfoIP[k].ifNumber == lana) {
            return true;
        }
    }
    return false;
}

void ChooseNative(const ScanSettings& settings, const NetbiosDevice& device,
                  AdapterChoice& choice) {
    const bool wanted = settings.NBinterface != 0 ? AdapterWanted(settings, device.lana)
                                                  : OnLiveInterface(settings, device.lana);
    if (wanted && choice.netbiosAdapters.size() < static_cast<std::size_t>(kMaxChosenAdapters)) {
        choice.netbiosAdapters.push_back({device.netName, device.lana});
    }
}

void FlagInterfaces(const ScanSettings& settings, const NetbiosDevice& device,
                    AdapterChoice& choice) {
    for (int k = 0; k < LiveCount(settings); ++k) {
        if (settings.NBinterface != 0 ? AdapterWanted(settings, device.lana)
                                      : settings.AddrInfoIP[k].ifNumber == device.lana) {
            choice.tcpbeuiInterface[static_cast<std::size_t>(k)] = true;
        }
    }
}

}  // namespace

void SelectNetbiosAdapters(const ScanSettings& settings, NetbiosDevices& devices,
                           AdapterChoice& choice) {
    choice = AdapterChoice{};
    const auto listed = devices.Enumerate();
    if (!listed) {
        return;
    }
    for (const NetbiosDevice& device : *listed) {
        if (EqualsIgnoringCase(device.driverName, kNativeNetbiosDriver)) {
            ChooseNative(settings, device, choice);
        } else if (EqualsIgnoringCase(device.driverName, kTcpNetbiosDriver)) {
            FlagInterfaces(settings, device, choice);
        }
    }
}

int QueryAdapterStatus(int answersSoFar, std::span<const std::string> names,
                       const AdapterChoice& choice, NetbiosDevices& devices,
                       NetbiosNameList& list) {
    std::vector<std::optional<int>> handles;
    for (const NetbiosAdapter& adapter : choice.netbiosAdapters) {
        handles.push_back(devices.Open(adapter.netName));
    }
    NameListWriter writer(list, answersSoFar);
    int appended = 0;
    for (const std::string& name : names) {
        for (const auto& handle : handles) {
            const auto mac =
                handle ? devices.AdapterStatus(*handle, PaddedNameField(name)) : std::nullopt;
            if (mac) {
                NetbiosEntry entry;
                SetField(entry.name, name);
                entry.macBytes = *mac;
                appended += writer.Append(entry) ? 1 : 0;
                break;  // the first adapter that answers ends the search for this name
            }
        }
    }
    for (const auto& handle : handles) {
        if (handle) {
            devices.Close(*handle);
        }
    }
    return answersSoFar + appended;
}

}  // namespace nodulex
