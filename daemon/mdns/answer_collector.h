// What the answers of one interface's multicast DNS exchange say of its rows: each answer
// checked against what was asked and against its source before anything of it is kept.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemon/mdns/dns_message.h"
#include "history/inventory_types.h"

namespace nodulex::mdns {

// Service types learnt on one interface at most: each costs a question.
inline constexpr std::size_t kMaxServiceTypes = 64;

// "_services._dns-sd._udp.local": the name whose PTRs list the service types on the link.
Name ServiceEnumerationName();

class AnswerCollector {
  public:
    // `rows`: the interface's row addresses (network byte order), the only hosts whose answers
    // count; `nameless`: those of them asked for by their reverse name.
    AnswerCollector(const std::vector<uint32_t>& rows, const std::vector<uint32_t>& nameless);

    // Takes a response from `source` (network byte order; its port already checked). Returns
    // the service types first heard in it, whose instances are to be asked for.
    std::vector<Name> Take(uint32_t source, const Message& message);

    // What was learnt, by row address; rows with nothing learnt are absent. The kind is set.
    std::map<uint32_t, history::Discovery> Results() const;

  private:
    bool IsRow(uint32_t address) const { return discoveries_.count(address) != 0; }
    void AddService(uint32_t address, const Name& type, const std::string& instance);

    std::map<uint32_t, history::Discovery> discoveries_;  // every row, filled as answers come
    std::map<std::string, uint32_t> reverseNames_;        // asked reverse name (lower case)
    std::vector<Name> types_;                             // service types asked for
};

// What an unsolicited response (an announcement) from `source` (network byte order) says of
// that host: its name from the PTR of its reverse name or an A record giving its address, and
// the service instances whose SRV host has its address (or that name no SRV host), at most
// kMaxHostServices. Empty when it says nothing of it, or is no response.
history::Discovery AnnouncedBy(uint32_t source, const Message& message);

// Adds `service` to `services` unless it is there or they are full (kMaxHostServices).
void AddService(std::vector<history::Service>& services, const history::Service& service);

// `text` as a kept name: printable UTF-8, at most kMaxDiscoveredNameBytes bytes, cut before a
// character that would not fit.
std::string KeptName(const std::string& text);

}  // namespace nodulex::mdns
