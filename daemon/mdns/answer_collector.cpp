/*
 * Turns parsed multicast DNS responses into a name, services and a kind for each host. A collector
 * is built with an interface's rows and the reverse names asked; each Take checks one response
 * against them and adds to a shared per-row map. Take also returns service types first heard, so
 * that the caller can ask for their instances, which later responses then bring. Results copies
 * out the rows that gained something and works out their kind. AnnouncedBy does similar work for a
 * single unsolicited response, keeping no state and looking only at what concerns the source.
 */
#include "daemon/mdns/answer_collector.h"

#include <algorithm>
#include <cctype>

#include "common/limits.h"
#include "common/printable_text.h"
#include "daemon/mdns/service_kinds.h"

namespace nodulex::mdns {

namespace {

constexpr std::size_t kServiceTypeLabels = 3;  // "_ipp", "_tcp", "local"

const Name& LocalDomain() {
    static const Name local{"local"};
    return local;
}

std::string Key(const Name& name) {
    std::string key = NameText(name);
    std::transform(key.begin(), key.end(), key.begin(), [](char c) {
        // Labels may hold any bytes, and tolower is undefined for a negative char, hence the cast.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return key;
}

// "_ipp._tcp.local" and the like: a service type that DNS-SD may list.
bool IsServiceType(const Name& name) {
    // The size test comes first because name[0] and name[1] are read after it. A first label of
    // just "_" is refused.
    return name.size() == kServiceTypeLabels && name[0].size() > 1 && name[0][0] == '_' &&
           (SameName({name[1]}, {"_tcp"}) || SameName({name[1]}, {"_udp"})) &&
           EndsWith(name, LocalDomain());
}

// The addresses that the message's A records give for `host`.
std::vector<uint32_t> AddressesOf(const Message& message, const Name& host) {
    std::vector<uint32_t> addresses;
    for (const Record& record : message.records) {
        if (record.type == kTypeA && SameName(record.name, host)) {
            addresses.push_back(record.address);
        }
    }
    return addresses;
}

bool Contains(const std::vector<uint32_t>& addresses, uint32_t address) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// "_ipp._tcp" and the instance's label, each as kept.
history::Service ServiceOf(const Name& type, const std::string& instance) {
    // The "local" label is left out. Both callers pass a type that IsServiceType accepted, so the
    // two labels exist.
    return {KeptName(NameText({type[0], type[1]})), KeptName(instance)};
}

}  // namespace

Name ServiceEnumerationName() {
    return {"_services", "_dns-sd", "_udp", "local"};
}

std::string KeptName(const std::string& text) {
    const std::string printable = PrintableUtf8(text);
    std::size_t kept = 0;
    while (kept < printable.size()) {
        // At least one byte per turn, or a sequence length of 0 would keep the loop here for good.
        const std::size_t length =
            std::max<std::size_t>(1, Utf8SequenceLength(std::string_view(printable).substr(kept)));
        // With one byte of room left and a two-byte character next, the name ends one byte short
        // of the limit rather than in half a character.
        if (kept + length > kMaxDiscoveredNameBytes) {
            break;
        }
        kept += length;
    }
    return printable.substr(0, kept);
}

AnswerCollector::AnswerCollector(const std::vector<uint32_t>& rows,
                                 const std::vector<uint32_t>& nameless) {
    for (const uint32_t address : rows) {
        // Indexing creates an empty entry. IsRow tests only for the key, so this loop settles
        // whose answers count.
        discoveries_[address];
    }
    for (const uint32_t address : nameless) {
        // Each of these should be in `rows` too: Take writes to the entry of an address found here
        // without asking IsRow.
        reverseNames_[Key(ReverseName(address))] = address;
    }
}

void AddService(std::vector<history::Service>& services, const history::Service& service) {
    if (services.size() < kMaxHostServices &&
        std::find(services.begin(), services.end(), service) == services.end()) {
        services.push_back(service);
    }
}

void AnswerCollector::AddService(uint32_t address, const Name& type, const std::string& instance) {
    // Qualified, since the plain name would find this member and not the free function. Indexing
    // would add a missing row, so the caller checks IsRow first.
    mdns::AddService(discoveries_[address].services, ServiceOf(type, instance));
}

history::Discovery AnnouncedBy(uint32_t source, const Message& message) {
    history::Discovery discovery;
    if (!message.IsResponse()) {
        return discovery;
    }
    const Name reverse = ReverseName(source);
    // Held apart because the PTR of the reverse name wins wherever it stands in the message; the
    // first matching A record only fills in when there is none.
    std::string byAddress;
    for (const Record& record : message.records) {
        if (record.type == kTypePtr && SameName(record.name, reverse)) {
            discovery.mdnsName = KeptName(NameText(record.target));
        } else if (record.type == kTypeA && record.address == source && byAddress.empty()) {
            byAddress = KeptName(NameText(record.name));
        } else if (record.type == kTypePtr && IsServiceType(record.name) &&
                   record.target.size() == record.name.size() + 1 &&
                   EndsWith(record.target, record.name)) {
            // One SRV record of this instance is enough to rule it out when the message gives no A
            // record tying its host to the source. That includes an SRV whose host has no A record
            // here at all.
            bool elsewhere = false;
            for (const Record& srv : message.records) {
                if (srv.type == kTypeSrv && SameName(srv.name, record.target) &&
                    !Contains(AddressesOf(message, srv.target), source)) {
                    elsewhere = true;  // a proxy's record for another host
                }
            }
            if (!elsewhere) {
                // The target has exactly one label more than the type, so its front is the
                // instance: "Den" in "Den._ipp._tcp.local".
                mdns::AddService(discovery.services, ServiceOf(record.name, record.target.front()));
            }
        }
    }
    if (discovery.mdnsName.empty()) {
        discovery.mdnsName = byAddress;
    }
    discovery.kind = KindOf(discovery.services);
    return discovery;
}

std::vector<Name> AnswerCollector::Take(uint32_t source, const Message& message) {
    std::vector<Name> newTypes;
    if (!message.IsResponse() || !IsRow(source)) {
        return newTypes;
    }
    for (const Record& record : message.records) {
        if (record.type != kTypePtr) {
            continue;
        }
        // A reverse name asked: from the address itself, or from a host whose name record in
        // the same answer says the name is that address.
        if (const auto asked = reverseNames_.find(Key(record.name)); asked != reverseNames_.end()) {
            const uint32_t address = asked->second;
            history::Discovery& discovery = discoveries_[address];
            if (discovery.mdnsName.empty() &&
                (source == address || Contains(AddressesOf(message, record.target), address))) {
                discovery.mdnsName = KeptName(NameText(record.target));
            }
            continue;
        }
        if (SameName(record.name, ServiceEnumerationName())) {
            const bool known = std::any_of(types_.begin(), types_.end(), [&](const Name& t) {
                return SameName(t, record.target);
            });
            if (IsServiceType(record.target) && !known && types_.size() < kMaxServiceTypes) {
                // Kept at once, so instance records further on in this same message already match
                // the type. Being in the list also keeps it from being returned, and so asked for,
                // twice.
                types_.push_back(record.target);
                newTypes.push_back(record.target);
            }
            continue;
        }
        // An instance of a type asked for: "Name._ipp._tcp.local".
        const auto type = std::find_if(types_.begin(), types_.end(),
                                       [&](const Name& t) { return SameName(t, record.name); });
        if (type == types_.end() || record.target.size() != type->size() + 1 ||
            !EndsWith(record.target, *type)) {
            continue;
        }
        // Its host: the addresses of its SRV target, when the answer gives them; else the
        // host that answered.
        std::vector<uint32_t> hosts;
        for (const Record& srv : message.records) {
            if (srv.type == kTypeSrv && SameName(srv.name, record.target)) {
                for (const uint32_t address : AddressesOf(message, srv.target)) {
                    hosts.push_back(address);
                }
            }
        }
        // Also the case when an SRV record is there but the message lacks its host's address;
        // AnnouncedBy drops the instance then.
        if (hosts.empty()) {
            hosts.push_back(source);
        }
        for (const uint32_t address : hosts) {
            // The source was checked at the top, but an SRV host's address may lie outside the
            // rows.
            if (IsRow(address)) {
                AddService(address, *type, record.target.front());
            }
        }
    }
    return newTypes;
}

std::map<uint32_t, history::Discovery> AnswerCollector::Results() const {
    std::map<uint32_t, history::Discovery> results;
    for (const auto& [address, discovery] : discoveries_) {
        if (discovery.mdnsName.empty() && discovery.services.empty()) {
            continue;
        }
        history::Discovery& kept = results[address];
        kept = discovery;
        // Worked out only now, since each Take may have added services and the stored entries
        // carry no kind.
        kept.kind = KindOf(kept.services);
    }
    return results;
}

}  // namespace nodulex::mdns
