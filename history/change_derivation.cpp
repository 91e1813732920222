#include "history/change_derivation.h"

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "common/readiness.h"

namespace nodulex::history {

namespace {

constexpr unsigned kLocallyAdministeredBit = 0x02;  // in the first byte of a MAC address
constexpr std::uint32_t kLoopbackNet = 0x7f000000;  // 127.0.0.0/8
constexpr std::uint32_t kLoopbackMask = 0xff000000;

// A dotted address in host byte order.
std::optional<std::uint32_t> AddressValue(const std::string& ip) {
    in_addr parsed{};
    if (inet_pton(AF_INET, ip.c_str(), &parsed) != 1) {
        return std::nullopt;
    }
    return ntohl(parsed.s_addr);
}

bool InSpans(const SweptArea& area, std::uint32_t address) {
    return std::any_of(area.spans.begin(), area.spans.end(), [&](const auto& span) {
        return address >= span.first && address <= span.second;
    });
}

bool InArea(const SweptArea& area, const std::string& ip) {
    const std::optional<std::uint32_t> address = AddressValue(ip);
    return address && InSpans(area, *address);
}

// A scan that starts more than kMostScanGap after the site's last one, or before it.
bool ClockStepped(const SiteState& previous, Seconds started) {
    const Seconds gap = started - previous.lastScan;
    return previous.lastScan != 0 && (gap < 0 || gap > kMostScanGap);
}

// A change with the fields of a host as it is now.
Change ChangeOf(ChangeKind kind, const HostState& host) {
    Change change;
    change.kind = kind;
    change.identity = host.identity;
    change.mac = host.mac;
    change.ip = host.ip;
    change.vendor = host.vendor;
    change.netbiosName = host.netbiosName;
    change.hostName = host.hostName;
    change.mdnsName = host.discovery.mdnsName;
    return change;
}

// A change of an address, with the fields of the row that answered for it.
Change AddressChange(ChangeKind kind, const ScanRow& row) {
    Change change;
    change.kind = kind;
    change.identity = row.mac;
    change.mac = row.mac;
    change.ip = row.ip;
    change.vendor = row.vendor;
    change.netbiosName = row.netbiosName;
    change.hostName = row.hostName;
    change.mdnsName = row.discovery.mdnsName;
    return change;
}

// A name found in both sightings, and another one.
bool NameChanged(const std::string& before, const std::string& now) {
    return !before.empty() && !now.empty() && before != now;
}

bool Holds(const std::vector<std::string>& macs, const std::string& mac) {
    return std::find(macs.begin(), macs.end(), mac) != macs.end();
}

// The rows of one host in this scan: the first one speaks for it, all give its addresses. A
// host heard only beside another MAC answering for an address has a row made for it.
struct SeenHost {
    const ScanRow* first = nullptr;
    bool ownRow = false;  // `first` is a row of the scan, not one made for a MAC heard
    std::set<std::string> addresses;
    // The last DHCP name and vendor class its rows gave; empty: none said.
    std::string dhcpName;
    std::string vendorClass;
    // What its rows found beside the reports, each field from the last row that found it.
    Discovery discovery;
};

// `seen`'s fields brought up to date with those `row` found.
void AddDiscovery(Discovery& seen, const Discovery& row) {
    if (!row.mdnsName.empty()) {
        seen.mdnsName = row.mdnsName;
    }
    if (!row.services.empty()) {
        seen.services = row.services;
    }
    if (!row.kind.empty()) {
        seen.kind = row.kind;
    }
    if (!row.ipv6.empty()) {
        seen.ipv6 = row.ipv6;
    }
}

// What a host seen with `found` keeps of its `last` discovery. The mDNS name, the services and
// the kind follow the names' rules: they belong to an address, so at another one the host has
// those found there (none, if none were); at the same address one not found keeps the last (an
// answer or a browse can be lost). The IPv6 addresses belong to the MAC, not to the IPv4
// address: a scan that finds none keeps the last list wherever the host is.
Discovery KeptDiscovery(const Discovery& last, const Discovery& found, bool sameAddress) {
    Discovery kept = sameAddress ? last : Discovery{{}, {}, {}, last.ipv6};
    AddDiscovery(kept, found);
    return kept;
}

class Deriver {
  public:
    Deriver(const SiteState& previous, Seconds seen, int goneAfter,
            const std::vector<SweptArea>& areas, bool watch)
        : previous_(previous), seen_(seen), goneAfter_(std::max(goneAfter, 1)), watch_(watch) {
        for (const SweptArea& area : areas) {
            if (!area.failure.empty()) {
                unlooked_.push_back(&area);
            }
        }
    }

    Derivation Run(const std::vector<ScanRow>& rows) {
        std::vector<const ScanRow*> lan;
        for (const ScanRow& row : rows) {
            if (!IdentityOf(row).empty() && !IsLoopbackAddress(row.ip)) {
                lan.push_back(&row);
            }
        }
        for (const ScanRow* row : lan) {
            SeenHost& host = seenHosts_[IdentityOf(*row)];
            // A row that names an address speaks for the host before one that names none.
            if (!host.ownRow || (host.first->ip.empty() && !row->ip.empty())) {
                host.first = row;
                host.ownRow = true;
            }
            if (!row->ip.empty()) {
                host.addresses.insert(row->ip);
            }
            if (!row->dhcpName.empty()) {
                host.dhcpName = row->dhcpName;
            }
            if (!row->vendorClass.empty()) {
                host.vendorClass = row->vendorClass;
            }
            AddDiscovery(host.discovery, row->discovery);
        }
        if (watch_) {
            for (const ScanRow* row : lan) {
                claims_[row->ip].push_back(row);
            }
        }
        for (const ScanRow* row : lan) {
            for (const Answer& answer : Heard(*row)) {
                SeenHost& host = seenHosts_[answer.mac];
                if (host.first == nullptr) {
                    host.first = &made_.emplace_back(MadeRow(*row, answer));
                }
                host.addresses.insert(row->ip);
            }
        }
        std::set<std::string> hostsDone;
        std::set<std::string> addressesDone;
        for (const ScanRow* row : lan) {
            const std::string identity = IdentityOf(*row);
            if (hostsDone.insert(identity).second) {
                Seen(identity, seenHosts_.at(identity));
            }
            if (!row->mac.empty() && !row->ip.empty() && addressesDone.insert(row->ip).second) {
                Answered(*row);
                for (const Answer& answer : Heard(*row)) {
                    const SeenHost& host = seenHosts_.at(answer.mac);
                    if (!host.ownRow && hostsDone.insert(answer.mac).second) {
                        Seen(answer.mac, host);
                    }
                }
            }
        }
        for (const auto& [identity, host] : previous_.hosts) {
            if (!watch_ && seenHosts_.count(identity) == 0 && !host.gone &&
                !IsLoopbackAddress(host.ip) && !Unlooked(host.ip)) {
                Missed(host);
            }
        }
        result_.scanStart = seen_;
        result_.historyTime = HistoryTime();
        result_.lastStep = ClockStepped(previous_, seen_) ? seen_ : previous_.lastStep;
        result_.quiet = watch_ && result_.changes.empty() && result_.addresses.empty() &&
                        !ClockStepped(previous_, seen_) && OnlyHeardAgain();
        return std::move(result_);
    }

  private:
    // Whether the hosts this record updates differ from what they were only in the time they
    // were last seen (a count of missed scans that goes back to 0 is news: it must not be
    // lost).
    bool OnlyHeardAgain() const {
        return std::all_of(result_.hosts.begin(), result_.hosts.end(), [&](const HostState& h) {
            const auto before = previous_.hosts.find(h.identity);
            if (before == previous_.hosts.end()) {
                return false;
            }
            HostState old = before->second;
            old.lastSeen = h.lastSeen;
            return old == h;
        });
    }

    // The clock's time once it has kept steady for a day since it last stepped; until then the
    // time before the step, moved on by the time between the scans since.
    Seconds HistoryTime() const {
        if (previous_.lastScan == 0) {
            return seen_;
        }
        const Seconds before =
            previous_.historyTime != 0 ? previous_.historyTime : previous_.lastScan;
        if (ClockStepped(previous_, seen_)) {
            return before;
        }
        if (previous_.lastStep == 0 || seen_ - previous_.lastStep >= kMostScanGap) {
            return seen_;
        }
        return before + (seen_ - previous_.lastScan);
    }

    // The other MACs that answered for the row's address, once each.
    static std::vector<Answer> Heard(const ScanRow& row) {
        std::vector<Answer> heard;
        if (row.mac.empty()) {
            return heard;
        }
        for (const Answer& answer : row.alsoAnswered) {
            const bool known = answer.mac == row.mac ||
                               std::any_of(heard.begin(), heard.end(),
                                           [&](const Answer& a) { return a.mac == answer.mac; });
            if (!answer.mac.empty() && !known) {
                heard.push_back(answer);
            }
        }
        return heard;
    }

    static ScanRow MadeRow(const ScanRow& row, const Answer& answer) {
        ScanRow made;
        made.rowNumber = row.rowNumber;
        made.section = row.section;
        made.ip = row.ip;
        made.mac = answer.mac;
        made.vendor = answer.vendor;
        return made;
    }

    // The MACs that claim the row's address beside the row's own: those heard answering with
    // it; for the watch also the other rows of the record at it, and the host that is at it
    // unless the record heard that host elsewhere (a host that left it frees it).
    std::vector<Answer> Rivals(const ScanRow& row) const {
        std::vector<Answer> rivals = Heard(row);
        if (!watch_) {
            return rivals;
        }
        const auto add = [&](const std::string& mac, const std::string& vendor) {
            const bool listed = std::any_of(rivals.begin(), rivals.end(),
                                            [&](const Answer& a) { return a.mac == mac; });
            if (!mac.empty() && mac != row.mac && !listed) {
                rivals.push_back({mac, vendor});
            }
        };
        for (const ScanRow* other : claims_.at(row.ip)) {
            add(other->mac, other->vendor);
        }
        const auto address = previous_.addresses.find(row.ip);
        if (address != previous_.addresses.end() && StillAt(address->second.mac, row.ip)) {
            add(address->second.mac, VendorOf(address->second.mac));
        }
        return rivals;
    }

    // Whether the site's host of `mac` is at `ip` still, as far as this record tells.
    bool StillAt(const std::string& mac, const std::string& ip) const {
        const auto host = previous_.hosts.find(mac);
        if (host == previous_.hosts.end() || host->second.gone || host->second.ip != ip) {
            return false;
        }
        const auto seen = seenHosts_.find(mac);
        return seen == seenHosts_.end() || seen->second.addresses.empty() ||
               seen->second.addresses.count(ip) > 0;
    }

    bool Unlooked(const std::string& ip) const {
        return std::any_of(unlooked_.begin(), unlooked_.end(),
                           [&](const SweptArea* area) { return InArea(*area, ip); });
    }

    // The maker of a MAC, as this scan or the site's past knows it.
    std::string VendorOf(const std::string& mac) const {
        for (const ScanRow& row : made_) {
            if (row.mac == mac) {
                return row.vendor;
            }
        }
        const auto seen = seenHosts_.find(mac);
        if (seen != seenHosts_.end() && seen->second.first != nullptr) {
            return seen->second.first->vendor;
        }
        const auto known = previous_.hosts.find(mac);
        return known != previous_.hosts.end() ? known->second.vendor : std::string();
    }

    void Seen(const std::string& identity, const SeenHost& seen) {
        const ScanRow& row = *seen.first;
        const auto before = previous_.hosts.find(identity);
        const bool known = before != previous_.hosts.end();
        HostState host = known ? before->second : HostState{};
        if (!known) {
            host.identity = identity;
            host.firstSeen = seen_;
        }
        // Names belong to an address: at another one, the host has the names found there. A
        // record that heard the host at no address leaves it where it was.
        const bool sameAddress =
            known && (seen.addresses.empty() || seen.addresses.count(host.ip) > 0);
        host.mac = row.mac;
        if (!row.ip.empty()) {
            host.ip = row.ip;
        }
        if (!seen.dhcpName.empty()) {
            host.dhcpName = seen.dhcpName;
        }
        if (!seen.vendorClass.empty()) {
            host.vendorClass = seen.vendorClass;
        }
        if (!row.vendor.empty()) {
            host.vendor = row.vendor;
        }
        if (!sameAddress || !row.netbiosName.empty()) {
            host.netbiosName = row.netbiosName;
        }
        if (!sameAddress || !row.hostName.empty()) {
            host.hostName = row.hostName;
        }
        host.discovery = KeptDiscovery(host.discovery, seen.discovery, sameAddress);
        // A clock set back never moves a host's sightings back before what is known of it.
        host.lastSeen = std::max({host.lastSeen, host.firstSeen, seen_});
        host.missedScans = 0;
        host.gone = false;
        host.random = IsLocallyAdministered(row.mac);

        if (!known) {
            result_.changes.push_back(
                ChangeOf(host.random ? ChangeKind::kRandom : ChangeKind::kNew, host));
        } else {
            const HostState& old = before->second;
            if (old.gone && !host.random) {
                result_.changes.push_back(ChangeOf(ChangeKind::kBack, host));
            }
            if (!row.mac.empty() && !old.ip.empty() && !seen.addresses.empty() &&
                seen.addresses.count(old.ip) == 0) {
                Change moved = ChangeOf(ChangeKind::kMoved, host);
                moved.oldIp = old.ip;
                result_.changes.push_back(std::move(moved));
            }
            if (NameChanged(old.netbiosName, row.netbiosName) ||
                NameChanged(old.hostName, row.hostName) ||
                NameChanged(old.discovery.mdnsName, seen.discovery.mdnsName)) {
                Change renamed = ChangeOf(ChangeKind::kRenamed, host);
                renamed.oldNetbiosName = old.netbiosName;
                renamed.oldHostName = old.hostName;
                renamed.oldMdnsName = old.discovery.mdnsName;
                result_.changes.push_back(std::move(renamed));
            }
        }
        result_.hosts.push_back(std::move(host));
    }

    // An address that answered with a MAC, and perhaps others besides.
    void Answered(const ScanRow& row) {
        const auto before = previous_.addresses.find(row.ip);
        const bool known = before != previous_.addresses.end();
        AddressState address = known ? before->second : AddressState{};
        const AddressState old = address;
        const std::vector<Answer> heard = Rivals(row);
        if (!heard.empty()) {
            Several(row, heard, address);
        } else if (!known) {
            address = {row.mac, seen_, {}, {}, 0};
        } else if (!address.conflict.empty()) {
            OneInConflict(row, address);
        } else if (row.mac == address.mac) {
            // Counted only while a flip-flop may follow the last change, and only by scans.
            if (!watch_ && !address.formerMac.empty() && ++address.steadyScans >= goneAfter_) {
                address.formerMac.clear();
                address.steadyScans = 0;
            }
        } else {
            if (row.mac == address.formerMac) {
                address.conflict = {row.mac, address.mac};
                result_.changes.push_back(Conflict(row, {}, address.conflict));
            } else {
                Change changed = AddressChange(ChangeKind::kMacChanged, row);
                changed.oldMac = address.mac;
                result_.changes.push_back(std::move(changed));
            }
            Switch(address, row.mac);
        }
        if (!known || !(address == old)) {
            result_.addresses.emplace_back(row.ip, std::move(address));
        }
    }

    // Two or more MACs answered: a conflict starts, or one more MAC joins it.
    void Several(const ScanRow& row, const std::vector<Answer>& heard, AddressState& address) {
        std::vector<std::string> answering = {row.mac};
        for (const Answer& answer : heard) {
            answering.push_back(answer.mac);
        }
        const bool starts = address.conflict.empty();
        if (starts && !address.mac.empty() && !Holds(answering, address.mac)) {
            address.conflict.push_back(address.mac);
        }
        bool joined = false;
        for (const std::string& mac : answering) {
            if (!Holds(address.conflict, mac)) {
                address.conflict.push_back(mac);
                joined = true;
            }
        }
        if (starts || joined) {
            result_.changes.push_back(Conflict(row, heard, {}));
        }
        if (address.mac != row.mac) {
            Switch(address, row.mac);
        } else if (address.since == 0) {
            address.since = seen_;
        }
        address.steadyScans = 0;
    }

    // One MAC answered during a conflict: the conflict ends once one MAC has answered alone for
    // goneAfter scans in a row.
    void OneInConflict(const ScanRow& row, AddressState& address) {
        if (!Holds(address.conflict, row.mac)) {
            address.conflict.push_back(row.mac);
            result_.changes.push_back(Conflict(row, {}, address.conflict));
        }
        if (row.mac == address.mac) {
            address.steadyScans += watch_ ? 0 : 1;
        } else {
            Switch(address, row.mac);
        }
        if (address.steadyScans >= goneAfter_) {
            address.conflict.clear();
            address.formerMac.clear();
            address.steadyScans = 0;
        }
    }

    void Switch(AddressState& address, const std::string& mac) const {
        address.formerMac = address.mac;
        address.mac = mac;
        address.since = seen_;
        address.steadyScans = watch_ ? 0 : 1;  // the watch counts no scan
    }

    // A conflict at the row's address: the row's MAC first, then those heard beside it in this
    // scan, or else the others of the episode.
    Change Conflict(const ScanRow& row, const std::vector<Answer>& heard,
                    const std::vector<std::string>& episode) const {
        Change change = AddressChange(ChangeKind::kConflict, row);
        change.answers.push_back({row.mac, row.vendor});
        for (const Answer& answer : heard) {
            change.answers.push_back(answer);
        }
        for (const std::string& mac : episode) {
            if (mac != row.mac) {
                change.answers.push_back({mac, VendorOf(mac)});
            }
        }
        return change;
    }

    void Missed(HostState host) {
        // With goneAfter 3 the count goes 1, 2, 3 and the third miss in a row marks the host gone;
        // a sighting sets it back to 0. A random host is marked too, but silently.
        ++host.missedScans;
        if (host.missedScans >= goneAfter_) {
            host.gone = true;
            if (!host.random) {
                result_.changes.push_back(ChangeOf(ChangeKind::kGone, host));
            }
        }
        result_.hosts.push_back(std::move(host));
    }

    const SiteState& previous_;
    const Seconds seen_;
    const int goneAfter_;
    const bool watch_;  // a record heard by the watch, not a scan
    std::vector<const SweptArea*> unlooked_;
    // The watch: the rows of the record that claim each address.
    std::map<std::string, std::vector<const ScanRow*>> claims_;
    std::map<std::string, SeenHost> seenHosts_;
    std::deque<ScanRow> made_;  // rows of the MACs heard only beside another one
    Derivation result_;
};

}  // namespace

bool IsLocallyAdministered(std::string_view mac) {
    if (mac.size() < 2) {
        return false;
    }
    // The second hex digit is the low half of the first byte, where the bit lies: 6 (binary 0110)
    // has it, 4 (0100) does not. A negative value means no hex digit and must be ruled out before
    // the cast.
    const int low = HexDigitValue(mac[1]);
    return low >= 0 && (static_cast<unsigned>(low) & kLocallyAdministeredBit) != 0;
}

bool IsLoopbackAddress(std::string_view ip) {
    const std::optional<std::uint32_t> address = AddressValue(std::string(ip));
    return address && (*address & kLoopbackMask) == kLoopbackNet;
}

std::string IdentityOf(const ScanRow& row) {
    // A host known by its address that later shows a MAC counts as another host. With both texts
    // empty the identity is empty, and Run skips the row.
    return row.mac.empty() ? row.ip : row.mac;
}

void JudgeScan(const SiteState& previous, ScanRecord& scan) {
    scan.clockStepped = ClockStepped(previous, scan.started);
    for (SweptArea& area : scan.areas) {
        if (!area.failure.empty()) {
            continue;
        }
        const bool foundAny =
            std::any_of(scan.rows.begin(), scan.rows.end(), [&](const ScanRow& r) {
                return r.section != 0 && !IsLoopbackAddress(r.ip) && InArea(area, r.ip);
            });
        if (foundAny) {
            continue;
        }
        const auto seenBefore =
            std::count_if(previous.hosts.begin(), previous.hosts.end(), [&](const auto& entry) {
                const HostState& host = entry.second;
                return !host.gone && host.missedScans == 0 && !IsLoopbackAddress(host.ip) &&
                       InArea(area, host.ip);
            });
        if (seenBefore >= kMinHostsForEmptySweep) {
            area.failure = "found none of the " + std::to_string(seenBefore) +
                           " hosts seen at the previous scan";
        }
    }
}

Derivation DeriveChanges(const SiteState& previous, const std::vector<ScanRow>& rows, Seconds seen,
                         int goneAfter, const std::vector<SweptArea>& areas, bool watch) {
    return Deriver(previous, seen, goneAfter, areas, watch).Run(rows);
}

void ApplyDerivation(SiteState& state, const Derivation& derivation) {
    for (const HostState& host : derivation.hosts) {
        state.hosts[host.identity] = host;
    }
    for (const auto& [ip, address] : derivation.addresses) {
        state.addresses[ip] = address;
    }
    if (derivation.scanStart != 0) {
        state.lastScan = derivation.scanStart;
        state.historyTime = derivation.historyTime;
        state.lastStep = derivation.lastStep;
    }
}

}  // namespace nodulex::history
