/*
 * Compares one scan's rows with a site's stored state and yields the changes together with the new
 * host and address states. Deriver goes over the rows twice, first to gather the addresses of each
 * host, then to derive changes in row order; after that it counts a miss for known hosts that did
 * not show up. The previous state is only read here, and ApplyDerivation later writes the result
 * into a state.
 */
#include "history/change_derivation.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/readiness.h"

namespace nodulex::history {

namespace {

constexpr unsigned kLocallyAdministeredBit = 0x02;  // in the first byte of a MAC address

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
    return change;
}

// A name found in both sightings, and another one.
bool NameChanged(const std::string& before, const std::string& now) {
    return !before.empty() && !now.empty() && before != now;
}

// The rows of one host in this scan: the first one speaks for it, all give its addresses.
struct SeenHost {
    // Points into the rows given to Run, so those must outlive the Deriver's work.
    const ScanRow* first = nullptr;
    std::set<std::string> addresses;
};

// Good for one Run: the result is moved out at its end, and the previous state is held by
// reference.
class Deriver {
  public:
    // A goneAfter of 0 or less counts as 1, so that the first missed scan already makes a host
    // gone.
    Deriver(const SiteState& previous, Seconds seen, int goneAfter)
        : previous_(previous), seen_(seen), goneAfter_(std::max(goneAfter, 1)) {}

    Derivation Run(const std::vector<ScanRow>& rows) {
        // The addresses must be complete before any host is judged. A host last at .5 whose rows
        // say .7 and then .5 has not moved, which its first row alone would not show.
        for (const ScanRow& row : rows) {
            const std::string identity = IdentityOf(row);
            if (identity.empty()) {
                continue;
            }
            SeenHost& host = seenHosts_[identity];
            if (host.first == nullptr) {
                host.first = &row;
            }
            host.addresses.insert(row.ip);
        }
        std::set<std::string> hostsDone;
        std::set<std::string> addressesDone;
        for (const ScanRow& row : rows) {
            const std::string identity = IdentityOf(row);
            if (identity.empty()) {
                continue;
            }
            if (hostsDone.insert(identity).second) {
                Seen(identity, seenHosts_.at(identity));
            }
            // The first row with a MAC speaks for its address; a ping row says nothing about who
            // holds it.
            if (!row.mac.empty() && addressesDone.insert(row.ip).second) {
                Answered(row);
            }
        }
        for (const auto& [identity, host] : previous_.hosts) {
            // A host already gone is left alone, so its `gone` is reported once and its count
            // stands still.
            if (seenHosts_.count(identity) == 0 && !host.gone) {
                Missed(host);
            }
        }
        return std::move(result_);
    }

  private:
    void Seen(const std::string& identity, const SeenHost& seen) {
        const ScanRow& row = *seen.first;
        const auto before = previous_.hosts.find(identity);
        const bool known = before != previous_.hosts.end();
        HostState host = known ? before->second : HostState{};
        if (!known) {
            host.identity = identity;
            host.firstSeen = seen_;
        }
        host.mac = row.mac;
        host.ip = row.ip;
        // An empty vendor or name keeps the last one found, so a later scan compares with that and
        // not with a gap.
        if (!row.vendor.empty()) {
            host.vendor = row.vendor;
        }
        if (!row.netbiosName.empty()) {
            host.netbiosName = row.netbiosName;
        }
        if (!row.hostName.empty()) {
            host.hostName = row.hostName;
        }
        host.lastSeen = seen_;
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
            // With old address .5, a host now at .7 alone has moved; one at .7 and .5 has not,
            // though its stored address becomes .7.
            if (!row.mac.empty() && !old.ip.empty() && seen.addresses.count(old.ip) == 0) {
                Change moved = ChangeOf(ChangeKind::kMoved, host);
                moved.oldIp = old.ip;
                result_.changes.push_back(std::move(moved));
            }
            if (NameChanged(old.netbiosName, row.netbiosName) ||
                NameChanged(old.hostName, row.hostName)) {
                Change renamed = ChangeOf(ChangeKind::kRenamed, host);
                // Both old names go along, even when just one of them changed.
                renamed.oldNetbiosName = old.netbiosName;
                renamed.oldHostName = old.hostName;
                result_.changes.push_back(std::move(renamed));
            }
        }
        result_.hosts.push_back(std::move(host));
    }

    // An address that answered with a MAC.
    void Answered(const ScanRow& row) {
        const auto before = previous_.addresses.find(row.ip);
        // The same MAC leaves the stored entry untouched, so its time stays that of the scan that
        // recorded this MAC there.
        if (before != previous_.addresses.end() && before->second.mac == row.mac) {
            return;
        }
        // An address without a past entry is recorded below without a change.
        if (before != previous_.addresses.end()) {
            Change changed;
            changed.kind = ChangeKind::kMacChanged;
            changed.identity = row.mac;
            changed.mac = row.mac;
            changed.ip = row.ip;
            changed.vendor = row.vendor;
            changed.netbiosName = row.netbiosName;
            changed.hostName = row.hostName;
            changed.oldMac = before->second.mac;
            result_.changes.push_back(std::move(changed));
        }
        result_.addresses.emplace_back(row.ip, AddressState{row.mac, seen_});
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
    std::map<std::string, SeenHost> seenHosts_;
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

std::string IdentityOf(const ScanRow& row) {
    // A host known by its address that later shows a MAC counts as another host. With both texts
    // empty the identity is empty, and Run skips the row.
    return row.mac.empty() ? row.ip : row.mac;
}

Derivation DeriveChanges(const SiteState& previous, const std::vector<ScanRow>& rows, Seconds seen,
                         int goneAfter) {
    return Deriver(previous, seen, goneAfter).Run(rows);
}

void ApplyDerivation(SiteState& state, const Derivation& derivation) {
    // Entries are whole states and replace the old ones. Nothing is erased: a gone host stays
    // stored, so that it can come back.
    for (const HostState& host : derivation.hosts) {
        state.hosts[host.identity] = host;
    }
    for (const auto& [ip, address] : derivation.addresses) {
        state.addresses[ip] = address;
    }
}

}  // namespace nodulex::history
