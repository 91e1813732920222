#include "daemon/netbios/domain_queries.h"

#include <algorithm>

namespace nodulex {

namespace {

// Every usable unique name with the server suffix that `status` lists, added once each.
void AddServerNames(const NodeStatus& status, std::vector<std::string>& servers) {
    for (const NodeName& entry : status.names) {
        if (IsUsableUniqueName(entry, kServerSuffix) &&
            std::find(servers.begin(), servers.end(), entry.name) == servers.end()) {
            // The caller passes one list for all members of a domain, so a name that two members
            // report is still added once.
            servers.push_back(entry.name);
        }
    }
}

// The owners that the name queries found for one domain.
struct DomainOwners {
    std::optional<uint32_t> controller;
    std::vector<uint32_t> members;
};

}  // namespace

std::map<std::string, DomainFacts> AskDomains(NbtClient& client,
                                              std::span<const std::string> domains,
                                              DomainParts parts) {
    std::vector<NameQuestion> questions;
    for (const std::string& domain : domains) {
        const std::size_t first = questions.size();
        if (parts.controller) {
            // The master browser, when it answers, is the controller: <1C> is then not needed.
            const std::size_t primary = questions.size();
            questions.push_back({NameWithSuffix(domain, kDomainMasterBrowserSuffix), true, {}});
            questions.push_back({NameWithSuffix(domain, kDomainControllersSuffix), true, primary});
        }
        if (parts.servers) {
            questions.push_back({NameWithSuffix(domain, kWorkstationSuffix), false, {}});
        }
        if (first != 0 && first < questions.size()) {
            questions[first].paced = true;  // another domain's broadcasts
        }
    }
    std::map<std::string, DomainFacts> facts;
    const auto answers = client.QueryNames(questions);
    if (!answers) {
        for (const std::string& domain : domains) {
            facts[domain] = DomainFacts{};
        }
        return facts;
    }

    // The answers come in the order the questions were put.
    std::vector<DomainOwners> owners(domains.size());
    std::vector<uint32_t> everyone;
    auto answer = answers->begin();
    for (DomainOwners& domain : owners) {
        if (parts.controller) {
            const std::vector<uint32_t>& primary = *answer++;
            const std::vector<uint32_t>& any = *answer++;
            const std::vector<uint32_t>& chosen = primary.empty() ? any : primary;
            if (!chosen.empty()) {
                domain.controller = chosen.front();
                everyone.push_back(chosen.front());
            }
        }
        if (parts.servers) {
            domain.members = *answer++;
            everyone.insert(everyone.end(), domain.members.begin(), domain.members.end());
        }
    }

    const auto statuses = client.QueryNodeStatuses(everyone);
    for (std::size_t d = 0; d < domains.size(); ++d) {
        DomainFacts& domain = facts[domains[d]];
        domain = DomainFacts{};
        domain.asked = true;
        if (const auto controller = owners[d].controller) {
            const auto status = statuses.find(*controller);
            domain.controller =
                status == statuses.end() ? "" : UniqueName(status->second, kServerSuffix);
        }
        for (uint32_t member : owners[d].members) {
            if (const auto status = statuses.find(member); status != statuses.end()) {
                AddServerNames(status->second, domain.servers);
            }
        }
        // A browse list comes sorted by name.
        std::sort(domain.servers.begin(), domain.servers.end());
    }
    return facts;
}

}  // namespace nodulex
