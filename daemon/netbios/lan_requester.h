// The LAN requester: who this workstation is, who holds sessions with it, the controllers and
// servers of a domain. On Linux it is built from the machine's SMB configuration and NetBIOS
// over TCP/IP; a machine without that configuration has no requester.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/scan_settings.h"
#include "daemon/netbios/domain_queries.h"
#include "daemon/netbios/nbt_client.h"
#include "daemon/netbios/smb_config.h"
#include "daemon/netbios/tcp_sessions.h"

namespace nodulex {

// Results of the domain calls.
inline constexpr int kNetSuccess = 0;
inline constexpr int kNetMoreData = 234;             // the list does not fit in the room given
inline constexpr int kNetNoDomainController = 2453;  // the domain has no controller
inline constexpr int kNetFailed = -1;                // the domain could not be asked

class LanRequester {
  public:
    virtual ~LanRequester() = default;
    // The interfaces the requester may speak on: the scan's live interfaces.
    virtual void UseInterfaces(std::span<const InterfaceAddress> live) = 0;
    // False when there is no requester.
    virtual bool GetWorkstationInfo(WorkstationInfo& info) = 0;
    // The computer names of the computers in session with this machine.
    virtual std::vector<std::string> EnumerateSessions() = 0;
    // Asks about all of `domains` at once, so that the following GetDomainControllerName and
    // EnumerateServers calls for them cost no further time; each answers as it would have
    // alone. Until the next call or UseInterfaces; an empty list forgets what was learnt.
    virtual void PrepareDomains(std::span<const std::string> domains) = 0;
    // kNetSuccess with the controller's name, kNetNoDomainController, or another result.
    virtual int GetDomainControllerName(const std::string& domain, std::string& controller) = 0;
    // The servers of `domain`, at most `room` names of at most 15 characters, asked at
    // `server` (empty: this machine). kNetSuccess, kNetMoreData when more than `room` exist,
    // or another result.
    virtual int EnumerateServers(const std::string& server, const std::string& domain, int room,
                                 std::vector<std::string>& servers) = 0;
};

// The requester over NetBIOS over TCP/IP, configured by smb.conf, read anew at every call:
// - sessions: the peers of established connections to the local ports 139 and 445, each named
//   by its node status (its unique workstation name <00>), all of them asked at once, named in
//   the order of the table;
// - domain controller: the owner of DOMAIN<1B>, else of DOMAIN<1C>, named by its node status;
// - servers: every member answering for the group name DOMAIN<00> is asked for its node
//   status, all of them at once, and their unique server names <20> are the domain's servers,
//   sorted. The members answer for themselves, so where the list is asked (`server`) makes no
//   difference;
// - prepared domains: the <1B>, <1C> and <00> queries of all of them are broadcast together,
//   then every owner found is asked for its node status at once.
// Only hosts on the live subnets are asked; queries go to the live subnets' broadcasts.
class NbtLanRequester : public LanRequester {
  public:
    NbtLanRequester(UdpSocket& socket, std::string configPath = kSmbConfigPath,
                    std::string tcpTablePath = kTcpTablePath);

    void UseInterfaces(std::span<const InterfaceAddress> live) override;
    bool GetWorkstationInfo(WorkstationInfo& info) override;
    std::vector<std::string> EnumerateSessions() override;
    void PrepareDomains(std::span<const std::string> domains) override;
    int GetDomainControllerName(const std::string& domain, std::string& controller) override;
    int EnumerateServers(const std::string& server, const std::string& domain, int room,
                         std::vector<std::string>& servers) override;

  private:
    // What was prepared of `domain`, else what asking of it alone gives now.
    DomainFacts Facts(const std::string& domain, DomainParts parts);

    NbtClient client_;
    std::map<std::string, DomainFacts> prepared_;
    std::string configPath_;
    std::string tcpTablePath_;
};

}  // namespace nodulex
