// What the inventory history holds: scans with their rows, the hosts they update and the
// changes derived from one scan to the next. Plain values, shared by every store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodulex::history {

// Every time in the history: seconds since 1970-01-01 00:00:00 UTC.
using Seconds = std::int64_t;

// Days of UTC, as the pages count and draw them (kSelectChangesPerDay counts in them too).
inline constexpr Seconds kSecondsPerDay = 24 * 60 * 60;
// The start of the UTC day `at` is in.
constexpr Seconds DayStart(Seconds at) {
    return at - at % kSecondsPerDay;
}

inline constexpr std::size_t kMaxSiteLength = 64;  // characters of a site name

// A MAC that answered for an address, with the maker its prefix names.
struct Answer {
    std::string mac;  // "xxxx-xxxx-xxxx"
    std::string vendor;

    bool operator==(const Answer&) const = default;
};

// A service a host announces by DNS-SD: its type ("_ipp._tcp") and its instance's name
// ("Printer 2F"), each printable and bounded.
struct Service {
    std::string type;
    std::string instance;

    bool operator==(const Service&) const = default;
};

// What a host says of itself by multicast DNS and what the IPv6 neighbours show of it, beside
// the reports' columns; empty where nothing was learnt.
struct Discovery {
    std::string mdnsName;           // the PTR answer for its address ("printer-2f.local")
    std::vector<Service> services;  // by DNS-SD, at most a bounded number
    std::string kind;               // from the service types: "printer", "media", ...; "" unknown
    std::vector<std::string> ipv6;  // its IPv6 addresses on the segment, link-local and global

    bool operator==(const Discovery&) const = default;
};

// One host row of a scan, as the reports print it. Separator rows are not recorded; `section`
// counts them: 0 for the machine's own addresses, then 1, 2, ... for the sections the
// separators open, in their order (the ARP sweeps of the interfaces, then the ping ranges).
struct ScanRow {
    int rowNumber = 0;  // the row's place in the scan's host table, separators counted
    int section = 0;
    std::string ip;
    std::string mac;  // "xxxx-xxxx-xxxx" as in the reports; empty for a ping row
    std::string vendor;
    std::string netbiosName;
    std::string hostName;
    // The other MACs that answered ARP for this address during the sweep, besides `mac` (the
    // one the neighbour cache kept): two or more answering is an address conflict.
    std::vector<Answer> alsoAnswered;
    // What the station said of itself in a DHCP request heard by the watch (options 12 and
    // 60), printable and bounded; empty when it said nothing.
    std::string dhcpName;
    std::string vendorClass;
    // Found beside the reports (multicast DNS, DNS-SD, IPv6 neighbours); a watch record's rows
    // carry what announcements said.
    Discovery discovery;
};

// One area a scan swept (an interface's ARP ranges, or the ping ranges) and whether it could
// look at all. A sweep that could not look (interface down, no carrier, its address gone, a
// socket or netlink error) says why; the hosts in its spans are then not missed by this scan.
struct SweptArea {
    std::string where;    // the interface's name ("eth1"), or "ping" for the ping ranges
    std::string failure;  // empty: it looked; else why it could not ("no carrier", ...)
    // The addresses it covers, first and last of each span, in host byte order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;

    bool operator==(const SweptArea&) const = default;
};

struct ScanRecord {
    std::string site;
    Seconds started = 0;
    Seconds ended = 0;
    std::string networkLine;
    std::vector<ScanRow> rows;
    std::vector<SweptArea> areas;  // every area the scan swept, in the order it swept them
    // Set by the recorder: the scan's start is more than a day ahead of the last scan the
    // site had, or behind it (the clock stepped).
    bool clockStepped = false;
    // Heard by the watch between scans rather than swept: its rows are the stations that spoke
    // (each with a MAC; `ip` empty when it named no address of its own), it has no areas, and
    // a host it does not name is not missed by it.
    bool watch = false;
};

// A record of what the watch heard at `heardAt`: the stations that spoke, in the order heard,
// each with its MAC, the address it claimed as its own (empty for none) and what a DHCP
// request said. The recorder numbers its rows and leaves out those without a MAC.
ScanRecord WatchRecord(Seconds heardAt, std::vector<ScanRow> stations);

// A host of the inventory. Its identity is its MAC text, or its address for a row without one.
struct HostState {
    std::string identity;
    std::string mac;
    std::string ip;  // the address it was last seen at
    std::string vendor;
    // The last names found; a scan that finds none keeps them.
    std::string netbiosName;
    std::string hostName;
    Seconds firstSeen = 0;
    Seconds lastSeen = 0;
    int missedScans = 0;  // scans since it was last seen; frozen once it is gone
    bool gone = false;
    bool random = false;  // the MAC is locally administered: randomised by its device
    // The last DHCP host name and vendor class the watch heard from the MAC; kept while none
    // comes.
    std::string dhcpName;
    std::string vendorClass;
    // The last found, with the names' rules: at a new address without them a host has none; at
    // the same address, a scan that finds none keeps them.
    Discovery discovery;

    bool operator==(const HostState&) const = default;
};

// Which MAC an address answered with at its last sighting, and since when; and what tells an
// address conflict from a MAC that changed once.
struct AddressState {
    std::string mac;
    Seconds since = 0;
    // While a conflict lasts: every MAC seen answering for the address since it began. Empty
    // when there is none.
    std::vector<std::string> conflict;
    // The MAC it answered with before `mac`, and the scans in a row it has answered with `mac`
    // alone since then: the first MAC back within goneAfter scans is a flip-flop.
    std::string formerMac;
    int steadyScans = 0;

    bool operator==(const AddressState&) const = default;
};

// What change derivation needs of a site's past: its hosts, its addresses and its scans' times.
struct SiteState {
    std::map<std::string, HostState> hosts;         // by identity
    std::map<std::string, AddressState> addresses;  // by address
    Seconds lastScan = 0;  // the start of the scan recorded last; 0: none yet
    // The time retention counts back from, as of that scan: the clock's, but held where it was
    // when the clock stepped (see JudgeScan) until the clock has kept steady for a day since.
    Seconds historyTime = 0;
    Seconds lastStep = 0;  // the start of the last scan whose clock stepped; 0: none

    bool operator==(const SiteState&) const = default;
};

enum class ChangeKind { kNew, kRandom, kMacChanged, kMoved, kRenamed, kGone, kBack, kConflict };

// "new", "random", "mac-changed", "moved", "renamed", "gone", "back", "conflict": the names the
// changes file, the database and the operator use.
std::string_view ChangeKindName(ChangeKind kind);
std::optional<ChangeKind> ChangeKindFromName(std::string_view name);

// One change of one scan. The fields are the host's as this scan saw it (for `gone`: as it was
// last seen); the old ones say what it was before, where the kind has a before: the MAC the
// address answered with (mac-changed), the address it was at (moved), its names (renamed).
struct Change {
    ChangeKind kind = ChangeKind::kNew;
    std::string identity;
    std::string mac;
    std::string ip;
    std::string vendor;
    std::string netbiosName;
    std::string hostName;
    std::string oldMac;
    std::string oldIp;
    std::string oldNetbiosName;
    std::string oldHostName;
    // A conflict: every MAC that answered for the address in this scan, the kept one first.
    std::vector<Answer> answers;
    // The host's multicast DNS name, and (renamed) the one it had before.
    std::string mdnsName;
    std::string oldMdnsName;

    bool operator==(const Change&) const = default;
};

// What queries give back.
// One scan as the scans query lists it.
struct ScanSummary {
    std::string site;
    Seconds started = 0;
    Seconds ended = 0;
    std::int64_t rows = 0;
    // What it could not look at: "eth1: no carrier; ping: ..."; empty when it looked everywhere.
    std::string unlooked;
    bool clockStepped = false;
    bool watch = false;  // a record the watch heard between scans, not a sweep

    bool operator==(const ScanSummary&) const = default;
};

struct HostRecord {
    std::string site;
    HostState host;
};

struct ChangeRecord {
    std::string site;
    Seconds at = 0;  // the start of the scan that found it
    Change change;
    // Its place in the order the history recorded changes (ascending, never reused); 0 where a
    // query does not give it.
    std::int64_t id = 0;
};

// One distinct way a host was seen: at one address, with one MAC and names, from `first` to
// `last`, in `scans` scans (not necessarily one after the other).
struct Sighting {
    std::string site;
    std::string ip;
    std::string mac;
    std::string vendor;
    std::string netbiosName;
    std::string hostName;
    Seconds first = 0;
    Seconds last = 0;
    std::int64_t scans = 0;
    std::int64_t heard = 0;  // records of the watch that heard it so
    // The last found while it was seen so (a sighting is not told apart by them).
    Discovery discovery;

    bool operator==(const Sighting&) const = default;
};

// What the history knows of one MAC or one address: the hosts it is (a MAC is one host per
// site; an address may have been several), how it was seen, and its changes, oldest first.
struct HostHistory {
    std::vector<HostRecord> hosts;
    std::vector<Sighting> sightings;
    std::vector<ChangeRecord> changes;
};

}  // namespace nodulex::history
