// Everything the daemon's threads share, created by start-up and kept for the process's life.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/limits.h"
#include "common/manufacturer_list.h"
#include "common/scan_settings.h"
#include "daemon/host_table.h"
#include "daemon/log_retention.h"
#include "daemon/mdns/mdns_settings.h"
#include "daemon/netbios_phase.h"
#include "daemon/packet/arp_sender.h"
#include "daemon/packet/arp_socket.h"
#include "daemon/password_file.h"
#include "daemon/platform/address_table.h"
#include "daemon/platform/clock.h"
#include "daemon/platform/icmp6_socket.h"
#include "daemon/platform/icmp_socket.h"
#include "daemon/platform/neighbour_cache.h"
#include "daemon/platform/resolver.h"
#include "daemon/probe_window.h"
#include "daemon/refusal_guard.h"
#include "daemon/script_runner.h"
#include "history/inventory_types.h"

namespace nodulex {

class MetricsFile;
class ScanHistory;
class Watch;

inline constexpr char kMainProfile[] = "NODULEX.INI";
inline constexpr char kTransferProfile[] = "NODULEX.CFG";
inline constexpr char kCommonLog[] = "Nodulex.Log";

// The machine as the scan sees it; fakes stand in for each part in tests.
struct Platform {
    AddressTable& addresses;
    NeighbourCache& neighbours;
    IcmpSocket& icmp;
    Resolver& resolver;
    ScriptRunner& script;
    NetbiosPhase& netbios;
    ArpSocket& arpCapture;                      // every ARP answer during a sweep
    Clock& clock = MachineClock();              // the sweeps' deadlines and pace
    ArpSender& arpSender = MachineArpSender();  // a window sweep's ARP requests
    Icmp6Socket& icmp6 = MachineIcmp6Socket();  // the echo to the IPv6 neighbours
};

// What one scan produced; written and read by the scan thread only.
struct ScanData {
    HostTable hostTable;
    NetbiosNameList netbiosNames;
    bool haveRequester = false;
    int udpCount = 0;
    int totalCount = 0;
    std::tm scanStartTime{};
    std::string networkLine;
    // The operator has been told that this scan could not open a socket for want of
    // descriptors; once is enough.
    bool toldDescriptorShortage = false;
    // The MACs besides the row's own that answered ARP for its address, by row number.
    RowAnswers alsoAnswered;
    // What was found of the rows beside the reports' columns, by row number.
    RowDiscoveries discovered;
    // Every area this scan swept, in order, and whether it could look.
    std::vector<history::SweptArea> areas;
    // Each interface's area as its last sweep that could look had it, by the interface's
    // address (network byte order): what a sweep whose address is gone would have covered.
    std::map<uint32_t, history::SweptArea> lastLooks;
    // For each separator appended to the host table, in order: the area (in `areas`) its
    // section swept.
    std::vector<std::size_t> sectionAreas;
    std::chrono::steady_clock::time_point started;
};

struct DaemonState {
    explicit DaemonState(Platform& p) : platform(p) {}

    Platform& platform;
    Passwords passwords;
    // The settings file that start-up and SIGHUP read (--settings); "": NODULEX.INI at start.
    std::string settingsFile;
    uint32_t listenAddress = 0;  // both ports' local address, network byte order; 0: every one
    // Refused requests of both ports, per peer.
    RefusalGuard guard;
    // The configuration port replaces settings while a scan runs; the scan works on snapshots
    // taken under this lock, so it never sees a half-replaced record.
    std::mutex settingsLock;
    ScanSettings settings;
    RequestedInterfaces requested;
    // The request that the live interfaces were last built from: a "Put" replaces `requested`
    // before its rebuild, and what is saved or shown meanwhile still goes by this one.
    RequestedInterfaces applied;
    SettingsFlags flags;
    LocalMacs localMac{};
    ManufacturerList manufacturers;
    ProbeAddresses probeAddress{};

    // Length of the minute of "Interval"; tests shorten it.
    std::chrono::milliseconds minute{60000};
    EventSemaphore scanEvent{true};  // posted at creation: the first scan runs at once
    OneShotTimer scanTimer;
    std::atomic<bool> viewPortActive{false};
    // View-port connection threads: how many may run at once (start-up lowers it when the
    // descriptor limit is low), and how many run now. Only the listener adds to the count.
    int viewConnectionCap = kMaxViewConnections;
    std::atomic<int> viewConnections{0};
    // For the metrics: view-port connections closed unserved at the cap, and command blocks
    // refused on each port.
    std::atomic<uint64_t> viewConnectionsTurnedAway{0};
    std::atomic<uint64_t> refusedViewRequests{0};
    std::atomic<uint64_t> refusedConfigurationRequests{0};
    char lastLogName[kLogNameSize] = {};  // guarded by ProcessLock()
    // How many per-scan logs the completion step leaves in the working directory.
    int keepLogs = kKeepAllLogs;
    // How many addresses the ARP phase and the ping sweep keep in flight, and at what pace.
    ProbePacing pacing;
    // The operator has been told that window sweeps ask through the neighbour cache, for want
    // of a packet socket; scan thread only.
    bool toldNoPacketSender = false;
    // Multicast DNS after each interface's sweep (--no-mdns, --mdns-wait); the operator has
    // been told that its socket could not be had (scan thread only).
    // Off in a state of its own (a test's asks nothing on the wire); main sets the options'.
    MdnsSettings mdns{.enabled = false};
    bool toldMdnsFailure = false;
    // After each ARP sweep, ask the interface's IPv6 neighbours (off with --no-ipv6); the
    // operator has been told of a failure to (scan thread only).
    bool findIpv6Neighbours = true;
    bool toldIpv6Failure = false;
    // The inventory history the completion step feeds; nullptr when none is kept.
    ScanHistory* history = nullptr;
    // The watch between scans, which each scan pauses and resumes; nullptr without --watch.
    Watch* watch = nullptr;
    // The metrics file the completion step writes; nullptr without --metrics.
    MetricsFile* metrics = nullptr;

    ScanData scan;
};

inline ScanSettings SettingsSnapshot(DaemonState& state) {
    std::lock_guard lock(state.settingsLock);
    return state.settings;
}

}  // namespace nodulex
