#include "daemon/watch/station_table.h"

#include "daemon/mdns/answer_collector.h"
#include "daemon/mdns/service_kinds.h"

namespace nodulex {

namespace {

uint64_t KeyOf(const HardwareAddress& mac) {
    uint64_t key = 0;
    for (const uint8_t b : mac) {
        key = key << 8 | b;
    }
    return key;
}

// `text` when something was said, else what was known.
void Update(std::string& known, const std::string& text) {
    if (!text.empty()) {
        known = text;
    }
}

}  // namespace

StationTable::Heard StationTable::Hear(const StationHeard& heard) {
    auto found = stations_.find(KeyOf(heard.mac));
    if (found == stations_.end()) {
        if (stations_.size() >= kMaxWatchStations) {
            return Heard::kDropped;
        }
        found = stations_.emplace(KeyOf(heard.mac), Station{}).first;
        found->second.now.mac = heard.mac;
    }
    Station& station = found->second;
    if (heard.ip != 0) {
        station.now.ip = heard.ip;
    }
    Update(station.now.dhcpName, heard.dhcpName);
    Update(station.now.vendorClass, heard.vendorClass);
    history::Discovery& known = station.now.discovery;
    Update(known.mdnsName, heard.discovery.mdnsName);
    if (!heard.discovery.services.empty()) {
        for (const history::Service& service : heard.discovery.services) {
            mdns::AddService(known.services, service);
        }
        known.kind = mdns::KindOf(known.services);
    }
    station.heardSinceHanded = true;
    return Heard::kKept;
}

bool StationTable::IsNews(const Station& station, TimePoint now) const {
    if (!station.everHanded) {
        return true;
    }
    if (!station.heardSinceHanded) {
        return false;
    }
    const auto since = now - station.handedAt;
    return (station.now != station.handed && since >= kWatchChangeInterval) ||
           since >= kWatchRefreshInterval;
}

std::vector<StationHeard> StationTable::TakeNews(TimePoint now, std::size_t most,
                                                 std::size_t mostNew) {
    std::vector<StationHeard> news;
    std::size_t fresh = 0;
    for (auto& [key, station] : stations_) {
        if (news.size() >= most) {
            break;
        }
        if (!station.everHanded && fresh >= mostNew) {
            continue;
        }
        if (IsNews(station, now)) {
            fresh += station.everHanded ? 0 : 1;
            news.push_back(station.now);
            station.handed = station.now;
            station.everHanded = true;
            station.heardSinceHanded = false;
            station.handedAt = now;
        }
    }
    return news;
}

}  // namespace nodulex
