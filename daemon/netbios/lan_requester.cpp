#include "daemon/netbios/lan_requester.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace nodulex {

namespace {

constexpr uint8_t kDomainMasterBrowserSuffix = 0x1b;  // the domain's primary controller
constexpr uint8_t kDomainControllersSuffix = 0x1c;    // every controller of the domain

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// Every usable unique name with the server suffix that `status` lists, added once each.
void AddServerNames(const NodeStatus& status, std::vector<std::string>& servers) {
    for (const NodeName& entry : status.names) {
        if (IsUsableUniqueName(entry, kServerSuffix) &&
            std::find(servers.begin(), servers.end(), entry.name) == servers.end()) {
            servers.push_back(entry.name);
        }
    }
}

}  // namespace

NbtLanRequester::NbtLanRequester(UdpSocket& socket, std::string configPath,
                                 std::string tcpTablePath)
    : client_(socket), configPath_(std::move(configPath)), tcpTablePath_(std::move(tcpTablePath)) {}

void NbtLanRequester::UseInterfaces(std::span<const InterfaceAddress> live) {
    client_.UseInterfaces(live);
}

bool NbtLanRequester::GetWorkstationInfo(WorkstationInfo& info) {
    const auto text = ReadWholeFile(configPath_);
    if (!text) {
        return false;
    }
    info = WorkstationFromConfig(ParseSmbConfig(*text), HostName());
    return true;
}

std::vector<std::string> NbtLanRequester::EnumerateSessions() {
    std::vector<std::string> names;
    const auto table = ReadWholeFile(tcpTablePath_);
    if (!table) {
        return names;
    }
    for (uint32_t client : SessionClientAddresses(*table)) {
        if (names.size() >= static_cast<std::size_t>(kMaxNetbiosEntries)) {
            break;
        }
        // Only hosts on a live subnet are asked; the others stay unnamed.
        const auto status =
            client_.OnLiveSubnet(client) ? client_.QueryNodeStatus(client) : std::nullopt;
        const std::string name = status ? UniqueName(*status, kWorkstationSuffix) : "";
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

int NbtLanRequester::GetDomainControllerName(const std::string& domain, std::string& controller) {
    if (domain.empty()) {
        return kNetFailed;
    }
    for (uint8_t suffix : {kDomainMasterBrowserSuffix, kDomainControllersSuffix}) {
        const auto owners = client_.QueryName(NameWithSuffix(domain, suffix), true);
        if (!owners) {
            return kNetFailed;
        }
        if (!owners->empty()) {
            const auto status = client_.QueryNodeStatus(owners->front());
            controller = status ? UniqueName(*status, kServerSuffix) : "";
            return kNetSuccess;
        }
    }
    return kNetNoDomainController;
}

int NbtLanRequester::EnumerateServers(const std::string&, const std::string& domain, int room,
                                      std::vector<std::string>& servers) {
    servers.clear();
    if (domain.empty()) {
        return kNetFailed;
    }
    const auto members = client_.QueryName(NameWithSuffix(domain, kWorkstationSuffix), false);
    if (!members) {
        return kNetFailed;
    }
    const auto statuses = client_.QueryNodeStatuses(*members);
    for (uint32_t member : *members) {
        if (const auto status = statuses.find(member); status != statuses.end()) {
            AddServerNames(status->second, servers);
        }
    }
    // A browse list comes sorted by name.
    std::sort(servers.begin(), servers.end());
    if (servers.size() > static_cast<std::size_t>(std::max(room, 0))) {
        servers.clear();
        return kNetMoreData;
    }
    return kNetSuccess;
}

}  // namespace nodulex
