#include "daemon/netbios/lan_requester.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

namespace nodulex {

namespace {

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // An empty file gives an empty string and still counts as read; std::nullopt is kept for a
    // file that cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string HostName() {
    // gethostname may leave a cut name without a terminator, so the array starts zeroed and its
    // last byte is withheld from the call.
    char name[HOST_NAME_MAX + 1] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

}  // namespace

NbtLanRequester::NbtLanRequester(UdpSocket& socket, std::string configPath,
                                 std::string tcpTablePath)
    : client_(socket), configPath_(std::move(configPath)), tcpTablePath_(std::move(tcpTablePath)) {}

void NbtLanRequester::UseInterfaces(std::span<const InterfaceAddress> live) {
    client_.UseInterfaces(live);
    prepared_.clear();  // learnt on other interfaces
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
    // All clients are asked at once, so silent ones cost one query's time in all; they are
    // named in table order. Only hosts on a live subnet are asked; the others stay unnamed.
    const std::vector<uint32_t> clients = SessionClientAddresses(*table);
    const auto statuses = client_.QueryNodeStatuses(clients);
    for (uint32_t client : clients) {
        if (names.size() >= static_cast<std::size_t>(kMaxNetbiosEntries)) {
            break;
        }
        const auto status = statuses.find(client);
        const std::string name =
            status == statuses.end() ? "" : UniqueName(status->second, kWorkstationSuffix);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

void NbtLanRequester::PrepareDomains(std::span<const std::string> domains) {
    prepared_.clear();
    // A domain without a name is never asked about, and one named twice is asked once.
    std::vector<std::string> asked;
    for (const std::string& domain : domains) {
        if (!domain.empty() && std::find(asked.begin(), asked.end(), domain) == asked.end()) {
            asked.push_back(domain);
        }
    }
    if (!asked.empty()) {
        // The default parts ask for both controller and servers. Facts returns a prepared entry
        // without looking at the parts wanted, so an entry with only one of them would answer the
        // other call wrongly.
        prepared_ = AskDomains(client_, asked, DomainParts{});
    }
}

DomainFacts NbtLanRequester::Facts(const std::string& domain, DomainParts parts) {
    if (const auto found = prepared_.find(domain); found != prepared_.end()) {
        return found->second;
    }
    // This result is not stored in prepared_, so another call for the same unprepared domain
    // queries the LAN again.
    return AskDomains(client_, std::span(&domain, 1), parts)[domain];
}

int NbtLanRequester::GetDomainControllerName(const std::string& domain, std::string& controller) {
    if (domain.empty()) {
        return kNetFailed;
    }
    const DomainFacts facts = Facts(domain, {.controller = true, .servers = false});
    // This test must come before the controller's: facts that were never asked for also hold no
    // controller and would be reported as a domain without one.
    if (!facts.asked) {
        return kNetFailed;
    }
    if (!facts.controller) {
        return kNetNoDomainController;
    }
    controller = *facts.controller;
    return kNetSuccess;
}

int NbtLanRequester::EnumerateServers(const std::string&, const std::string& domain, int room,
                                      std::vector<std::string>& servers) {
    servers.clear();
    if (domain.empty()) {
        return kNetFailed;
    }
    const DomainFacts facts = Facts(domain, {.controller = false, .servers = true});
    if (!facts.asked) {
        return kNetFailed;
    }
    // A negative room would turn into a huge unsigned number and let any list pass; as 0 it admits
    // only an empty list.
    if (facts.servers.size() > static_cast<std::size_t>(std::max(room, 0))) {
        return kNetMoreData;
    }
    servers = facts.servers;
    return kNetSuccess;
}

}  // namespace nodulex
