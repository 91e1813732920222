#include "daemon/domain_listing.h"

#include <algorithm>
#include <utility>

#include "daemon/host_table.h"

namespace nodulex {

std::vector<std::string> DomainNames::QueriedNames() const {
    std::vector<std::string> names = sessionNames;
    for (int i = 0; i < std::clamp(serverCount, 0, kMaxNetbiosEntries); ++i) {
        names.emplace_back(serverNames[static_cast<std::size_t>(i)]);
    }
    return names;
}

bool ReadWorkstationInfo(LanRequester& requester, DomainNames& domain) {
    domain.sessionNames.clear();
    if (!requester.GetWorkstationInfo(domain.workstation)) {
        domain.workstation = WorkstationInfo{};
        return false;
    }
    domain.sessionNames = requester.EnumerateSessions();
    return true;
}

int ListDomainServers(LanRequester& requester, const std::string& domain, int firstSlot,
                      DomainNames& names) {
    std::string controller;
    const int found = requester.GetDomainControllerName(domain, controller);
    if (found != kNetSuccess && found != kNetNoDomainController) {
        return 0;
    }
    const int first = std::clamp(firstSlot, 0, kMaxNetbiosEntries);
    const int room = kMaxNetbiosEntries - first;
    std::vector<std::string> servers;
    // Without a controller the list is asked at this machine.
    const std::string at = found == kNetSuccess ? controller : std::string();
    if (requester.EnumerateServers(at, domain, room, servers) != kNetSuccess ||
        servers.size() > static_cast<std::size_t>(room)) {
        return 0;
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        SetField(names.serverNames[static_cast<std::size_t>(first) + i], servers[i]);
    }
    return static_cast<int>(servers.size());
}

std::vector<std::string> SplitOtherDomains(std::string_view text) {
    std::vector<std::string> domains;
    for (;;) {
        const auto space = text.find(' ');
        domains.emplace_back(text.substr(0, std::min(space, kMaxComputerNameLength)));
        if (space == std::string_view::npos) {
            return domains;
        }
        text.remove_prefix(space + 1);
    }
}

void CollectDomainServers(LanRequester& requester, bool useOthD, DomainNames& names) {
    const std::string& logonDomain = names.workstation.logonDomain;
    std::vector<std::string> domains = {logonDomain};
    if (useOthD && !names.workstation.otherDomains.empty()) {
        for (std::string& domain : SplitOtherDomains(names.workstation.otherDomains)) {
            if (domain != logonDomain) {
                domains.push_back(std::move(domain));
            }
        }
    }
    // All domains are asked about at once; the lists are then taken domain by domain, in order.
    requester.PrepareDomains(domains);
    names.serverCount = 0;
    for (const std::string& domain : domains) {
        names.serverCount += ListDomainServers(requester, domain, names.serverCount, names);
    }
    requester.PrepareDomains({});
}

}  // namespace nodulex
