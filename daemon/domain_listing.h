// The domain part of a scan: who this workstation is, who holds sessions with it, and the
// servers of its logon domain and, on request, of the other domains.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/limits.h"
#include "daemon/netbios/lan_requester.h"

namespace nodulex {

using ServerNames = std::array<char[kServerNameSize], kMaxNetbiosEntries>;  // zero-terminated

struct DomainNames {
    WorkstationInfo workstation;
    std::vector<std::string> sessionNames;
    ServerNames serverNames{};  // slots 0 .. serverCount - 1 in use
    int serverCount = 0;

    // The names the NetBIOS queries ask about: session clients first, then servers.
    std::vector<std::string> QueriedNames() const;
};

// Reads the workstation information and the session list; false when there is no requester.
bool ReadWorkstationInfo(LanRequester& requester, DomainNames& domain);

// Writes the servers of `domain` into the slots from `firstSlot` on and returns how many; 0
// when the domain's controller cannot be asked or its list fails or does not fit.
int ListDomainServers(LanRequester& requester, const std::string& domain, int firstSlot,
                      DomainNames& names);

// The other-domains text cut at every space, each name cut to 15 characters; an empty text
// between two spaces, or after the last, is a name too.
std::vector<std::string> SplitOtherDomains(std::string_view text);

// Fills the server slots from the logon domain and, with `useOthD`, the other domains.
void CollectDomainServers(LanRequester& requester, bool useOthD, DomainNames& names);

}  // namespace nodulex
