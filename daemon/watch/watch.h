// The watch between scans ("--watch"): a packet socket on every live ARP interface hears what
// the stations say by themselves (ARP requests, replies and announcements; DHCP DISCOVER,
// REQUEST and INFORM), and once a second what is news goes to the history as a record of its
// own kind. The watch stops hearing while a scan runs (the sweep sees the segment itself) and
// starts again after the scan has been handed to the history; the scan never waits for it
// beyond a short hand-over. Bounded: the stations of StationTable, kMaxWatchPacketsPerSecond
// packets read, fixed buffers.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/manufacturer_list.h"
#include "daemon/packet/arp_frame.h"
#include "daemon/packet/watch_socket.h"
#include "daemon/watch/station_table.h"
#include "history/inventory_types.h"

namespace nodulex {

struct DaemonState;
class MetricsFile;

// Packets read a second at most, over every interface; the kernel drops what is beyond (a
// flood costs a bounded share of one core).
inline constexpr long kMaxWatchPacketsPerSecond = 20'000;
// How often what is news is handed to the history at most.
inline constexpr std::chrono::seconds kWatchRecordInterval{1};
// Packets read from one socket before the others get their turn.
inline constexpr int kWatchPacketsPerTurn = 64;

// An interface the watch hears on: its kernel index, and its own address and netmask, which
// tell the addresses of its segment from those a station cannot hold there.
struct WatchInterface {
    int kernelIndex = 0;
    uint32_t address = 0;  // network byte order
    uint32_t netmask = 0;  // host byte order

    bool operator==(const WatchInterface&) const = default;
};

// Where the watch hands what it heard.
class WatchSink {
  public:
    virtual ~WatchSink() = default;
    // A record with `watch` set; never called while a scan runs. Its changes, as far as they
    // are known at once.
    virtual std::vector<history::Change> SubmitWatch(history::ScanRecord record) = 0;
    // A line for the history log.
    virtual void Say(const std::string& line) = 0;
};

// What a station said in one packet heard on `interface` (ARP or IPv4, as `kind` says); false
// when it is nothing the watch keeps (a malformed packet, a group or zero MAC, one of
// `ownMacs`). An address outside the interface's subnet, or 0.0.0.0 (a probe), is not taken:
// the MAC is. A multicast DNS announcement (UDP from 5353 to 224.0.0.251:5353, from an address
// of the subnet) gives its sender's name and services, the MAC being the frame's `linkSource`.
bool HeardFromPacket(HeardKind kind, std::span<const uint8_t> packet,
                     const WatchInterface& interface, std::span<const HardwareAddress> ownMacs,
                     StationHeard& heard, const HardwareAddress& linkSource = {});

// The rows of a watch record for `stations`, the vendor from `makers`.
std::vector<history::ScanRow> WatchRows(const std::vector<StationHeard>& stations,
                                        const ManufacturerList& makers);

class Watch {
  public:
    // `metrics`, when given, counts the changes of the watch's records.
    Watch(WatchSink& sink, const ManufacturerList& makers, MetricsFile* metrics = nullptr);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // The watch's thread; returns only after Stop().
    void Run();
    void Stop();

    // The scan thread, before a scan: what is news goes to the history now, and the watch
    // stops hearing.
    void PauseForScan();
    // The scan thread, after the scan was handed to the history: the watch hears again, on
    // `interfaces`, with a table of its own for the time until the next scan.
    void ResumeAfterScan(std::vector<WatchInterface> interfaces,
                         std::vector<HardwareAddress> ownMacs);

    // For tests: stations in the table now.
    std::size_t Stations();

  private:
    struct Open;
    void HandNews(std::chrono::steady_clock::time_point now);
    void Wake();

    WatchSink& sink_;
    const ManufacturerList& makers_;
    MetricsFile* const metrics_;
    int wake_ = -1;  // an eventfd that ends the thread's wait for packets

    // Shared by the scan thread and the watch's; held only for short steps.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool paused_ = true;  // until the first scan has ended
    bool stop_ = false;
    int generation_ = 0;  // counts the resumptions: the sockets are opened anew for each
    std::vector<WatchInterface> interfaces_;
    std::vector<HardwareAddress> ownMacs_;
    StationTable table_;
    history::Seconds batchStart_ = 0;  // when the time the next record covers began
    bool toldFull_ = false;
    bool droppedThisTime_ = false;
};

// The interfaces a watch hears on: the live ARP interfaces of the settings, one entry per
// kernel index; and the machine's own MACs. On the scan thread.
std::vector<WatchInterface> LiveWatchInterfaces(DaemonState& state);
std::vector<HardwareAddress> OwnMacs(const DaemonState& state);

}  // namespace nodulex
