// What the watch has heard between two scans, one entry per station (MAC), and which of it is
// news for the history: a station not handed over since the last scan, one whose address,
// DHCP texts or mDNS name and services changed, one heard again long after it was last handed over.
// Bounded: a flood of made-up MACs fills the table once and costs nothing more. Pure; one thread
// uses it at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "daemon/packet/arp_frame.h"
#include "history/inventory_types.h"

namespace nodulex {

// Stations remembered between two scans at most; a new MAC beyond them is dropped.
inline constexpr std::size_t kMaxWatchStations = 10'000;
// A station whose address or DHCP texts changed is handed over again at most this often.
inline constexpr std::chrono::seconds kWatchChangeInterval{5};
// A station that keeps talking, unchanged, is handed over again after this long, so that the
// history's last-seen time follows it.
inline constexpr std::chrono::seconds kWatchRefreshInterval{600};
// Stations in one hand-over at most; the others wait for the next one.
inline constexpr std::size_t kMaxWatchRowsPerRecord = 1024;
// Stations handed over for the first time since the last scan, in one hand-over at most: more
// than a LAN's busiest morning brings, and a flood of made-up MACs reaches the inventory only
// at this pace.
inline constexpr std::size_t kMaxNewWatchStationsPerRecord = 64;

// What one station said of itself.
struct StationHeard {
    HardwareAddress mac{};
    uint32_t ip = 0;  // network byte order; 0: it named no address of its own
    std::string dhcpName;
    std::string vendorClass;
    // What its multicast DNS announcements said: name, services (merged, bounded), kind.
    history::Discovery discovery;

    bool operator==(const StationHeard&) const = default;
};

class StationTable {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class Heard { kKept, kDropped };
    // Notes what a station said: the latest address and texts it gave are kept (what
    // it leaves out stays as it was). kDropped: the MAC is new and the table full.
    Heard Hear(const StationHeard& heard);
    // The stations that are news at `now`, at most `most`, of them at most `mostNew` that were
    // never handed over, each as last heard; they count as handed over from now on.
    std::vector<StationHeard> TakeNews(TimePoint now, std::size_t most = kMaxWatchRowsPerRecord,
                                       std::size_t mostNew = kMaxNewWatchStationsPerRecord);
    // Forgets every station (a scan has swept the segment meanwhile).
    void Clear() { stations_.clear(); }
    std::size_t size() const { return stations_.size(); }

  private:
    struct Station {
        StationHeard now;
        StationHeard handed;
        bool everHanded = false;
        bool heardSinceHanded = false;
        TimePoint handedAt;
    };
    bool IsNews(const Station& station, TimePoint now) const;

    std::unordered_map<uint64_t, Station> stations_;  // by MAC as a 48-bit number
};

}  // namespace nodulex
