#include "daemon/watch/watch.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "common/limits.h"
#include "daemon/daemon_state.h"
#include "daemon/mdns/answer_collector.h"
#include "daemon/mdns/dns_message.h"
#include "daemon/mdns/mdns_phase.h"
#include "daemon/metrics_file.h"
#include "daemon/packet/dhcp_message.h"
#include "daemon/scan_history.h"

namespace nodulex {

namespace {

using WatchClock = std::chrono::steady_clock;

// Room for a whole Ethernet payload: the kernel's filter keeps no more.
constexpr std::size_t kWatchBufferBytes = 1500;
constexpr uint32_t kMdnsGroupAddress = 0xfb0000e0;  // 224.0.0.251 in network byte order

bool InSubnet(uint32_t address, const WatchInterface& interface) {
    return address != 0 &&
           (ntohl(address) & interface.netmask) == (ntohl(interface.address) & interface.netmask);
}

std::string DottedOrEmpty(uint32_t address) {
    if (address == 0) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    in_addr packed{};
    packed.s_addr = address;
    inet_ntop(AF_INET, &packed, text, sizeof text);
    return text;
}

// The sender's part of a multicast DNS announcement, when `packet` is one.
bool HeardAnnouncement(std::span<const uint8_t> packet, const WatchInterface& interface,
                       const HardwareAddress& linkSource, StationHeard& heard, uint32_t& claimed) {
    const auto datagram = ParseUdpPacket(packet);
    if (!datagram || datagram->sourcePort != kMdnsPort || datagram->destinationPort != kMdnsPort ||
        datagram->destination != kMdnsGroupAddress || !InSubnet(datagram->source, interface)) {
        return false;
    }
    const auto message = mdns::ParseMessage(datagram->payload);
    if (!message) {
        return false;
    }
    heard.discovery = mdns::AnnouncedBy(datagram->source, *message);
    if (heard.discovery.mdnsName.empty() && heard.discovery.services.empty()) {
        return false;
    }
    heard.mac = linkSource;
    claimed = datagram->source;
    return true;
}

}  // namespace

bool HeardFromPacket(HeardKind kind, std::span<const uint8_t> packet,
                     const WatchInterface& interface, std::span<const HardwareAddress> ownMacs,
                     StationHeard& heard, const HardwareAddress& linkSource) {
    heard = {};
    uint32_t claimed = 0;
    if (kind == HeardKind::kArp) {
        const auto frame = ParseArpFrame(packet);
        if (!frame || (frame->operation != kArpRequest && frame->operation != kArpReply)) {
            return false;
        }
        heard.mac = frame->senderMac;
        claimed = frame->senderIp;
    } else if (kind == HeardKind::kIpv4) {
        if (const auto message = ParseDhcpClientPacket(packet)) {
            heard.mac = message->clientMac;
            claimed = ClaimedAddress(*message);
            heard.dhcpName = message->hostName;
            heard.vendorClass = message->vendorClass;
        } else if (!HeardAnnouncement(packet, interface, linkSource, heard, claimed)) {
            return false;
        }
    } else {
        return false;
    }
    if (!IsStationMac(heard.mac) ||
        std::find(ownMacs.begin(), ownMacs.end(), heard.mac) != ownMacs.end()) {
        return false;
    }
    heard.ip = InSubnet(claimed, interface) ? claimed : 0;
    return true;
}

std::vector<history::ScanRow> WatchRows(const std::vector<StationHeard>& stations,
                                        const ManufacturerList& makers) {
    std::vector<history::ScanRow> rows;
    rows.reserve(stations.size());
    for (const StationHeard& station : stations) {
        history::ScanRow& row = rows.emplace_back();
        row.rowNumber = static_cast<int>(rows.size() - 1);
        row.ip = DottedOrEmpty(station.ip);
        row.mac = FormatMac(station.mac);
        row.vendor = HistoryVendor(makers, row.mac);
        row.dhcpName = station.dhcpName;
        row.vendorClass = station.vendorClass;
        row.discovery = station.discovery;
    }
    return rows;
}

Watch::Watch(WatchSink& sink, const ManufacturerList& makers, MetricsFile* metrics)
    : sink_(sink),
      makers_(makers),
      metrics_(metrics),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Watch::~Watch() {
    if (wake_ >= 0) {
        close(wake_);
    }
}

void Watch::Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) {
        [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    }
}

void Watch::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    Wake();
}

void Watch::PauseForScan() {
    std::lock_guard lock(mutex_);
    if (paused_) {
        return;
    }
    HandNews(WatchClock::now());
    paused_ = true;
    Wake();
}

void Watch::ResumeAfterScan(std::vector<WatchInterface> interfaces,
                            std::vector<HardwareAddress> ownMacs) {
    {
        std::lock_guard lock(mutex_);
        interfaces_ = std::move(interfaces);
        ownMacs_ = std::move(ownMacs);
        table_.Clear();
        batchStart_ = 0;
        if (!droppedThisTime_) {
            toldFull_ = false;  // a flood told of before has ended
        }
        droppedThisTime_ = false;
        ++generation_;
        paused_ = false;
    }
    changed_.notify_all();
}

std::size_t Watch::Stations() {
    std::lock_guard lock(mutex_);
    return table_.size();
}

// Under mutex_.
void Watch::HandNews(WatchClock::time_point now) {
    std::vector<StationHeard> news = table_.TakeNews(now);
    if (news.empty()) {
        return;
    }
    history::ScanRecord record;
    record.ended = std::time(nullptr);
    record.started = batchStart_ != 0 ? std::min(batchStart_, record.ended) : record.ended;
    record.rows = WatchRows(news, makers_);
    record.watch = true;
    batchStart_ = 0;
    const std::vector<history::Change> changes = sink_.SubmitWatch(std::move(record));
    if (metrics_ != nullptr) {
        metrics_->Count(changes);
    }
}

void Watch::Run() {
    std::array<uint8_t, kWatchBufferBytes> buffer{};
    std::vector<std::unique_ptr<WatchSocket>> sockets;
    std::vector<WatchInterface> where;  // of each socket
    std::vector<HardwareAddress> own;
    std::vector<StationHeard> heard;
    std::vector<pollfd> waits;
    std::set<int> toldFailures;  // kernel indexes whose socket could not be opened last time
    int openedFor = 0;
    auto second = WatchClock::now();
    long readThisSecond = 0;
    auto nextRecord = second;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (paused_) {
                sockets.clear();
                where.clear();
            }
            changed_.wait(lock, [this] { return stop_ || !paused_; });
            if (stop_) {
                return;
            }
            if (openedFor != generation_) {
                openedFor = generation_;
                sockets.clear();
                where.clear();
                own = ownMacs_;
                std::set<int> failed;
                for (const WatchInterface& interface : interfaces_) {
                    auto socket = std::make_unique<WatchSocket>();
                    errno = 0;
                    if (socket->Open(interface.kernelIndex)) {
                        sockets.push_back(std::move(socket));
                        where.push_back(interface);
                    } else {
                        failed.insert(interface.kernelIndex);
                        if (toldFailures.count(interface.kernelIndex) == 0) {
                            sink_.Say("the watch cannot hear on interface index " +
                                      std::to_string(interface.kernelIndex) + ": " +
                                      std::strerror(errno != 0 ? errno : EIO));
                        }
                    }
                }
                toldFailures = std::move(failed);
                nextRecord = WatchClock::now() + kWatchRecordInterval;
            }
        }

        auto now = WatchClock::now();
        if (now - second >= std::chrono::seconds(1)) {
            second = now;
            readThisSecond = 0;
        }
        const bool mayRead = readThisSecond < kMaxWatchPacketsPerSecond;
        waits.assign(1, pollfd{wake_, POLLIN, 0});
        if (mayRead) {
            for (const auto& socket : sockets) {
                waits.push_back(pollfd{socket->fd(), POLLIN, 0});
            }
        }
        const auto until =
            mayRead ? nextRecord : std::min(nextRecord, second + std::chrono::seconds(1));
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const int ready =
            poll(waits.data(), waits.size(), static_cast<int>(std::max<long>(wait.count(), 0)));
        if (ready > 0 && (waits[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t taken = read(wake_, &count, sizeof count);
        }
        heard.clear();
        for (std::size_t i = 1; ready > 0 && i < waits.size(); ++i) {
            if ((waits[i].revents & (POLLIN | POLLERR)) == 0) {
                continue;
            }
            WatchSocket& socket = *sockets[i - 1];
            for (int n = 0; n < kWatchPacketsPerTurn && readThisSecond < kMaxWatchPacketsPerSecond;
                 ++n) {
                HeardKind kind = HeardKind::kNone;
                HardwareAddress source{};
                const long length = socket.Receive(buffer, kind, &source);
                if (length < 0) {
                    socket.Close();  // the interface went; the next scan's resumption looks again
                    break;
                }
                if (length == 0) {
                    break;
                }
                ++readThisSecond;
                StationHeard station;
                const std::size_t kept = std::min(static_cast<std::size_t>(length), buffer.size());
                if (HeardFromPacket(kind, std::span(buffer).first(kept), where[i - 1], own, station,
                                    source)) {
                    heard.push_back(std::move(station));
                }
            }
        }
        // Closed sockets are passed over from now on.
        for (std::size_t i = sockets.size(); i-- > 0;) {
            if (sockets[i]->fd() < 0) {
                sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(i));
                where.erase(where.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }

        std::lock_guard lock(mutex_);
        if (paused_ || stop_ || openedFor != generation_) {
            continue;  // heard before the scan: the sweep has seen it for itself
        }
        for (const StationHeard& station : heard) {
            if (batchStart_ == 0) {
                batchStart_ = std::time(nullptr);
            }
            if (table_.Hear(station) == StationTable::Heard::kDropped) {
                droppedThisTime_ = true;
                if (!toldFull_) {
                    sink_.Say("the watch heard more than " + std::to_string(kMaxWatchStations) +
                              " stations since the last scan: new ones are not recorded until "
                              "the next scan");
                    toldFull_ = true;
                }
            }
        }
        now = WatchClock::now();
        if (now >= nextRecord) {
            HandNews(now);
            nextRecord = now + kWatchRecordInterval;
        }
    }
}

std::vector<WatchInterface> LiveWatchInterfaces(DaemonState& state) {
    const ScanSettings settings = SettingsSnapshot(state);
    std::vector<WatchInterface> interfaces;
    for (int k = 0; k < std::clamp(settings.NumIPaddr, 0, kMaxInterfaces); ++k) {
        const InterfaceAddress& live = settings.AddrInfoIP[static_cast<std::size_t>(k)];
        const auto kernelIndex = state.platform.addresses.KernelIndex(live.ifNumber);
        if (!kernelIndex ||
            std::any_of(interfaces.begin(), interfaces.end(),
                        [&](const WatchInterface& i) { return i.kernelIndex == *kernelIndex; })) {
            continue;
        }
        interfaces.push_back({*kernelIndex, live.address, live.netmask});
    }
    return interfaces;
}

std::vector<HardwareAddress> OwnMacs(const DaemonState& state) {
    std::vector<HardwareAddress> macs;
    for (const MacAddress& mac : state.localMac) {
        if (IsStationMac(mac)) {
            macs.push_back(mac);
        }
    }
    return macs;
}

}  // namespace nodulex
