// From a site's past and one scan's rows to the scan's changes and the hosts' new state. A pure
// function, so that every store derives alike and tests need no database.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/inventory_types.h"

namespace nodulex::history {

inline constexpr int kDefaultGoneAfter = 3;  // scans without a sighting before a host is gone

struct Derivation {
    std::vector<Change> changes;
    // The new state of every host and address this scan changed; the others stay as they were.
    std::vector<HostState> hosts;
    std::vector<std::pair<std::string, AddressState>> addresses;
};

// Whether a MAC text ("xxxx-xxxx-xxxx") has the locally administered bit set: an address the
// device made up (randomised), not one its maker assigned.
bool IsLocallyAdministered(std::string_view mac);

// The host a row belongs to: its MAC text, or its address when it has none (a ping row).
std::string IdentityOf(const ScanRow& row);

// The changes of a scan whose rows were seen at `seen`, against `previous`:
// - a host never seen on the site is `new`, or `random` when its MAC is locally administered;
// - a host that was gone and is seen again is `back`;
// - a MAC whose last address is none of those it answers at now has `moved`;
// - a host whose NetBIOS or host name is another than its last one has been `renamed`; a name
//   that this scan did not find, or the first one found, is no change;
// - an address that answers with another MAC than at its last sighting has `mac-changed`;
// - a host not seen in `goneAfter` scans in a row is `gone`.
// A host with a randomised MAC comes and goes without `gone` or `back`: its device changes its
// MAC, and its churn would flood them. Changes come in the order of the rows, those of the gone
// hosts last, by identity. A host seen at several addresses (proxy ARP, aliases) is at the
// first of them.
Derivation DeriveChanges(const SiteState& previous, const std::vector<ScanRow>& rows, Seconds seen,
                         int goneAfter);

// `state` brought up to date with a derivation made from it.
void ApplyDerivation(SiteState& state, const Derivation& derivation);

}  // namespace nodulex::history
