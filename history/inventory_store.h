// The inventory store: where the history of scans, hosts and changes is kept. One small
// interface, so that the daemon's writer and the query commands work alike on every database.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/inventory_types.h"
#include "history/page_selection.h"

namespace nodulex::history {

// Why a store operation failed; the writer decides by it what to do and what to tell.
enum class StoreFault {
    kNone,
    kBusy,         // another connection holds the database for longer than the wait
    kFull,         // no room left on the disk
    kReadOnly,     // the database may not be written
    kDamaged,      // not a database, or a damaged one
    kNewerSchema,  // written by a newer program: left alone
    kForeign,      // a database of something else: left alone
    kCannotOpen,   // no such file, no permission
    kUnreachable,  // the database server cannot be reached, or the connection to it broke
    kOther,
};

struct StoreStatus {
    StoreFault fault = StoreFault::kNone;
    std::string message;  // for the operator: what failed and why
    // A write whose commit was sent but whose answer never came (the connection broke): it may
    // be in the store. Every other failed write is certainly not.
    bool mayBeStored = false;

    bool ok() const { return fault == StoreFault::kNone; }
    static StoreStatus Ok() { return {}; }
};

// One scan to write, with what derivation made of it.
struct ScanWrite {
    const ScanRecord& scan;
    const std::vector<Change>& changes;
    // The new state of the hosts and addresses to store; any not named stays as it is.
    const std::vector<HostState>& hosts;
    const std::vector<std::pair<std::string, AddressState>>& addresses;
    // Sent again after a write whose outcome is unknown (the connection broke before the
    // answer came): when the store holds the scan already, nothing is written and the write
    // is done. Never set for a scan's first write: two scans of a small LAN within one second
    // may be alike in everything.
    bool redelivery = false;
    // The history's time at the scan (SiteState::historyTime); 0: its start.
    Seconds historyTime = 0;
    // A watch record that told nothing new (Derivation::quiet): its hosts and the sightings of
    // its rows are written, no record of it. Sent again, only its hosts are.
    bool quiet = false;
};

// Which site a query looks at; std::nullopt: every site.
using SiteScope = std::optional<std::string>;

// How much of a host's history a page reads.
struct HistoryBounds {
    std::size_t sightings = 0;
    std::size_t changes = 0;
};

// What a site's overview shows, counted by the store.
struct SiteSummary {
    // Its hosts (those Hosts lists): all, present, gone, first seen at or after `freshSince`,
    // with a random MAC.
    std::int64_t hosts = 0;
    std::int64_t present = 0;
    std::int64_t gone = 0;
    std::int64_t fresh = 0;
    std::int64_t random = 0;
    // Whether Scans(since) would give any record.
    bool anyScan = false;
    // The sweeps (not the watch's records) that started at or after `since`, in the order they
    // started (recorded, where two started at once): when, and their rows.
    struct Sweep {
        Seconds started = 0;
        std::int64_t rows = 0;
        bool operator==(const Sweep&) const = default;
    };
    std::vector<Sweep> sweeps;
    // Of the changes ChangesSince(since) gives, the new, gone and conflict ones found from the
    // start of `since`'s day in UTC to `until`, counted by day (0 that first day) and kind.
    struct DayCount {
        std::int64_t day = 0;
        ChangeKind kind = ChangeKind::kNew;
        std::int64_t count = 0;
        bool operator==(const DayCount&) const = default;
    };
    std::vector<DayCount> days;  // by day, then kind
};

// What the inventory page asks of the hosts: those `filter` selects, in the order of `sort` and
// `order` (CompareHosts), at most `limit` of them.
struct HostSelection {
    HostFilter filter;
    HostColumn sort = HostColumn::kSite;
    SortOrder order = SortOrder::kAscending;
    std::size_t limit = 0;
};
struct SelectedHosts {
    std::vector<HostRecord> hosts;   // the first `limit` of those selected, in the order asked
    std::size_t selected = 0;        // how many the filter selects
    std::size_t all = 0;             // how many hosts there are, of every site
    std::vector<std::string> sites;  // every site that has hosts, in the order of SortSites
};

// What the page asks of the changes: of those ChangesSince(since, filter.site) gives, the ones
// `filter` selects, in the order of `sort` and `order` (CompareChanges), at most `limit`.
struct ChangeSelection {
    Seconds since = 0;
    ChangeFilter filter;
    ChangeColumn sort = ChangeColumn::kTime;
    SortOrder order = SortOrder::kDescending;
    std::size_t limit = 0;
};
struct SelectedChanges {
    std::vector<ChangeRecord> changes;  // with their ids
    std::size_t selected = 0;
};

class InventoryStore {
  public:
    virtual ~InventoryStore() = default;

    // A site's past, for deriving its next scan's changes.
    virtual StoreStatus LoadSite(const std::string& site, SiteState& state) = 0;
    // The scan, its rows, its changes and the hosts and addresses, in one transaction: all of it
    // is in the store afterwards, or none.
    virtual StoreStatus WriteScan(const ScanWrite& write) = 0;
    // Removes the site's scans that started before `before` (at most `mostScans` of them) with
    // their rows, its changes found before then, and the sightings no kept row names. Hosts stay,
    // with their first-seen times.
    virtual StoreStatus Prune(const std::string& site, Seconds before, int mostScans) = 0;

    // Every host, by site and then by address.
    virtual StoreStatus Hosts(const SiteScope& site, std::vector<HostRecord>& hosts) = 0;
    // The page's hosts and changes: the rows HostSelected, SortHosts, ChangeSelected and
    // SortChanges make of Hosts and ChangesSince. This one reads them all and decides in memory;
    // the stores filter, sort, count and cut in the database, so that a request never reads a
    // whole table, and give the same.
    virtual StoreStatus SelectHosts(const HostSelection& selection, SelectedHosts& selected);
    virtual StoreStatus SelectChanges(const ChangeSelection& selection, SelectedChanges& selected);
    // The changes in the order they were recorded, of each site from its first one found at or
    // after `since` on: those a clock set back recorded with earlier times come too.
    virtual StoreStatus ChangesSince(Seconds since, const SiteScope& site,
                                     std::vector<ChangeRecord>& changes) = 0;
    // The same changes handed to `each` one at a time as they are read, none kept: a listing of
    // millions holds one. A store that cannot stream reads them all first.
    virtual StoreStatus EachChangeSince(Seconds since, const SiteScope& site,
                                        const std::function<void(ChangeRecord&&)>& each) {
        std::vector<ChangeRecord> changes;
        const StoreStatus status = ChangesSince(since, site, changes);
        if (status.ok()) {
            for (ChangeRecord& change : changes) {
                each(std::move(change));
            }
        }
        return status;
    }
    // The changes recorded after change `after` (an id of a ChangeRecord), in the order
    // recorded, each with its id; `lastId` becomes the highest id read, which may be that of a
    // change of a kind this program does not know (left out), or stays `after`.
    virtual StoreStatus ChangesAfter(std::int64_t after, const SiteScope& site,
                                     std::vector<ChangeRecord>& changes, std::int64_t& lastId) = 0;
    // The id of the newest change (0 when there is none): what ChangesAfter starts after to
    // give only the changes still to come.
    virtual StoreStatus LastChangeId(std::int64_t& id) = 0;
    // Waits up to `most` for changes to be recorded; true when the store said some were (a
    // store that cannot say waits the whole time and returns false). A follower reads with
    // ChangesAfter after every wait, told or not.
    virtual StoreStatus AwaitChanges(std::chrono::milliseconds most, bool& told) = 0;
    // The scans in the order they were recorded, of each site from its first one that started
    // at or after `since` on.
    virtual StoreStatus Scans(Seconds since, const SiteScope& site,
                              std::vector<ScanSummary>& scans) = 0;
    // What is known of one MAC text ("xxxx-xxxx-xxxx") or one dotted address.
    virtual StoreStatus HistoryOfMac(const std::string& mac, const SiteScope& site,
                                     HostHistory& history) = 0;
    virtual StoreStatus HistoryOfAddress(const std::string& ip, const SiteScope& site,
                                         HostHistory& history) = 0;
    // The server the store is connected to, by host and port, when its location names several
    // to choose from (a primary and its standbys); "" otherwise: its name says where it is.
    virtual std::string ConnectedServer() const { return {}; }
    // The same with at most `bounds.sightings` sightings (the first ones) and `bounds.changes`
    // changes (the newest ones, in the order recorded): what a page shows, whatever a host's
    // past. A store that cannot bound its reads cuts what it read.
    virtual StoreStatus BoundedHistoryOfMac(const std::string& mac, const SiteScope& site,
                                            const HistoryBounds& bounds, HostHistory& history) {
        return Bounded(HistoryOfMac(mac, site, history), bounds, history);
    }
    virtual StoreStatus BoundedHistoryOfAddress(const std::string& ip, const SiteScope& site,
                                                const HistoryBounds& bounds, HostHistory& history) {
        return Bounded(HistoryOfAddress(ip, site, history), bounds, history);
    }
    // What the overview of `site` shows (see SiteSummary), read in one snapshot; the rows read
    // are one a sweep, never the rows of the scans, the hosts or the changes.
    virtual StoreStatus SummaryOfSite(const std::string& site, Seconds since, Seconds until,
                                      Seconds freshSince, SiteSummary& summary) = 0;

  private:
    static StoreStatus Bounded(StoreStatus status, const HistoryBounds& bounds,
                               HostHistory& history) {
        if (history.sightings.size() > bounds.sightings) {
            history.sightings.resize(bounds.sightings);
        }
        if (history.changes.size() > bounds.changes) {
            history.changes.erase(
                history.changes.begin(),
                history.changes.end() - static_cast<std::ptrdiff_t>(bounds.changes));
        }
        return status;
    }
};

// How the daemon's writer gets at its store: opens it (creating and migrating it as needed),
// and, when it turns out damaged, puts it aside and starts a new one.
class StoreOpener {
  public:
    virtual ~StoreOpener() = default;
    // The store, or nullptr with `status` saying why.
    virtual std::unique_ptr<InventoryStore> Open(StoreStatus& status) = 0;
    // Puts the damaged store aside; what became of it, for the log ("moved aside to ..."), or
    // std::nullopt with `error` set when it could not.
    virtual std::optional<std::string> SetAsideDamaged(std::string& error) = 0;
    // Whether `store` is still the one its name leads to: the file may have been removed or
    // replaced under it (it is opened anew), or overwritten with what is no database (it is
    // damaged).
    enum class Check { kCurrent, kReplaced, kDamaged };
    virtual Check CheckStore(const InventoryStore& store) const = 0;
    // The store's name for the operator, such as the database file.
    virtual std::string Name() const = 0;
};

}  // namespace nodulex::history
