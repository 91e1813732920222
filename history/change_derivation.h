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
// An area that finds nothing at all while at least this many of its hosts were seen at the
// scan before could not look (a dead link, a sweep that failed unnoticed): so many hosts do
// not leave at once.
inline constexpr int kMinHostsForEmptySweep = 5;
// A scan that starts more than this after the one before, or any time before it, was timed by
// a clock that stepped.
inline constexpr Seconds kMostScanGap = kSecondsPerDay;

struct Derivation {
    std::vector<Change> changes;
    // The new state of every host and address this scan changed; the others stay as they were.
    std::vector<HostState> hosts;
    std::vector<std::pair<std::string, AddressState>> addresses;
    Seconds scanStart = 0;    // the scan's start, which becomes the site's last scan
    Seconds historyTime = 0;  // the history's time at this scan (SiteState::historyTime)
    Seconds lastStep = 0;     // SiteState::lastStep after this scan
    // A watch record that told nothing new: no change, no step of the clock, no address, and of
    // its hosts only the times they were last heard (none had missed a scan). The store keeps no
    // record of it, only those times, so that a chatty segment grows the history by what it says,
    // not by how often.
    bool quiet = false;
};

// Whether a MAC text ("xxxx-xxxx-xxxx") has the locally administered bit set: an address the
// device made up (randomised), not one its maker assigned.
bool IsLocallyAdministered(std::string_view mac);

// The host a row belongs to: its MAC text, or its address when it has none (a ping row).
std::string IdentityOf(const ScanRow& row);

// Whether a dotted address is one of the machine's own loopback addresses (127.0.0.0/8): no
// host of the LAN, left out of the history.
bool IsLoopbackAddress(std::string_view ip);

// What a scan's start and areas say before its changes are derived: `clockStepped` when it
// starts more than kMostScanGap after the site's last scan or before it; and a failed look for
// each area that looked but found no row at all while kMinHostsForEmptySweep or more of the
// hosts in its spans were seen at the scan before.
void JudgeScan(const SiteState& previous, ScanRecord& scan);

// The changes of a scan whose rows were seen at `seen`, against `previous`:
// - a host never seen on the site is `new`, or `random` when its MAC is locally administered;
// - a host that was gone and is seen again is `back`;
// - a MAC whose last address is none of those it answers at now has `moved`;
// - a host whose NetBIOS, host or mDNS name is another than its last one has been `renamed`; a
//   name that this scan did not find, or the first one found, is no change;
// - names follow addresses: a host seen at another address than its last one has the names
//   found there (none, if none was); at the same address a name not found keeps the last one.
//   The mDNS name, services and kind go alike; the IPv6 addresses, which belong to the MAC,
//   are kept wherever the host is until a scan finds some;
// - an address that answers with another MAC than at its last sighting has `mac-changed`;
// - an address for which two or more MACs answered in the scan (the row's MAC and those it
//   also heard) has a `conflict`, once per episode: every MAC that answered is a host seen at
//   it. The episode lasts until the address has answered with one MAC alone for `goneAfter`
//   scans in a row; a MAC joining it meanwhile is a `conflict` again. An address that goes
//   back to the MAC it answered with before its last `mac-changed` within `goneAfter` scans
//   (a flip-flop) starts an episode too, instead of a `mac-changed` at every scan;
// - a host not seen in `goneAfter` scans in a row is `gone`; a host whose address is in an
//   area of `areas` that could not look is not missed by this scan.
// Rows of loopback addresses are left out.
// A record heard by the watch (`watch`) is read alike, with these differences: it misses no
// host (the hosts it does not name stay as they are); a row without an address updates its
// MAC's host (last seen, DHCP name and vendor class) and never an address; an address that a
// row claims while another host is at it (not gone, last seen there, not heard elsewhere by
// the record), or that two rows claim, has a `conflict` as if both had answered; and it counts
// no scan of an episode or a flip-flop. A DHCP name or vendor class is kept per host while none
// comes and is never `renamed`.
// A host with a randomised MAC comes and goes without `gone` or `back`: its device changes its
// MAC, and its churn would flood them. Changes come in the order of the rows, those of the gone
// hosts last, by identity. A host seen at several addresses (proxy ARP, aliases) is at the
// first of them.
Derivation DeriveChanges(const SiteState& previous, const std::vector<ScanRow>& rows, Seconds seen,
                         int goneAfter, const std::vector<SweptArea>& areas = {},
                         bool watch = false);

// `state` brought up to date with a derivation made from it.
void ApplyDerivation(SiteState& state, const Derivation& derivation);

}  // namespace nodulex::history
