#include "daemon/scan_cycle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "daemon/apply_interfaces.h"
#include "daemon/arp_phase.h"
#include "daemon/host_names.h"
#include "daemon/netbios/name_query.h"
#include "daemon/network_line.h"
#include "daemon/ping_sweep.h"
#include "daemon/reports.h"
#include "daemon/scan_completion.h"
#include "daemon/swept_areas.h"
#include "daemon/thread_priority.h"
#include "daemon/watch/watch.h"

namespace nodulex {

namespace {

void PrintConsole(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Skips the scan when the settings are being applied. The test is made under the event's lock,
// which the configuration port also takes for its own test, so the two never interleave.
bool SkipWhileSettingsBusy(DaemonState& state) {
    return state.scanEvent.WithLock([&](uint32_t& postCount) {
        if (state.flags.settingsBusy == 0) {
            return false;
        }
        postCount = 0;
        return true;
    });
}

// Addresses come and go (late DHCP, renumbering): each scan takes the requested interfaces as
// the machine holds them now. No "Put" applies while the scan is requested or running, and a
// "Get" saves under the same lock.
void RecheckInterfaces(DaemonState& state) {
    std::lock_guard lock(state.settingsLock);
    RebuildLiveInterfaces(state);
}

void SetNameServicePort(DaemonState& state, int liveCount) {
    const uint16_t port = LookUpService("netbios-ns", "udp").value_or(kNameServicePort);
    for (int k = 0; k < liveCount; ++k) {
        state.probeAddress[static_cast<std::size_t>(k)].sin_port = htons(port);
    }
}

}  // namespace

void AppendOwnAddresses(DaemonState& state) {
    ScanData& scan = state.scan;
    const bool useDNS = SettingsSnapshot(state).useDNS != 0;
    const int firstRow = scan.hostTable.rowCount();
    for (const InterfaceAddress& entry : state.platform.addresses.Read()) {
        if (scan.hostTable.Full()) {
            break;
        }
        HostRow& row = scan.hostTable.Current();
        SetField(row.ip, DottedAddress(entry.address));
        const bool lan = entry.ifNumber >= 0 && entry.ifNumber < kMaxInterfaces;
        SetField(row.mac, lan ? FormatMac(state.localMac[static_cast<std::size_t>(entry.ifNumber)])
                              : std::string());
        row.netbiosName[0] = '\0';
        row.hostName[0] = '\0';
        scan.hostTable.AppendRow();
    }
    LookUpHostNames(scan.hostTable, firstRow, scan.hostTable.rowCount(), useDNS,
                    state.platform.resolver);
}

void RunScan(DaemonState& state) {
    RecheckInterfaces(state);
    ScanData& scan = state.scan;
    ScanSettings settings = SettingsSnapshot(state);
    NetbiosPhase& netbios = state.platform.netbios;

    scan.haveRequester = settings.NBactive != 0 && netbios.ReadWorkstationInfo(settings);
    scan.networkLine = BuildNetworkLine(settings, scan.haveRequester, netbios.LogonDomain(),
                                        netbios.ComputerName());
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &scan.scanStartTime);
    scan.started = std::chrono::steady_clock::now();
    PrintConsole("Scan started - " + FormatScanTime(scan.scanStartTime) + "\n");

    scan.hostTable.ResetTable();
    scan.toldDescriptorShortage = false;
    scan.alsoAnswered.clear();
    scan.discovered.clear();
    scan.areas.clear();
    scan.sectionAreas.clear();
    const int liveCount = std::clamp(settings.NumIPaddr, 0, kMaxInterfaces);
    SetNameServicePort(state, liveCount);
    AppendOwnAddresses(state);

    scan.udpCount = 0;
    scan.totalCount = 0;
    if (scan.haveRequester) {
        scan.totalCount =
            netbios.QueryNames(settings, state.probeAddress, scan.netbiosNames, scan.udpCount);
    }
    for (int k = 0; k < liveCount; ++k) {
        ResolveInterfaceHosts(state, k);
    }
    NoteInterfacesWithoutAddress(state);
    // The count is read anew for each range: ranges received during the scan are used at once.
    for (int i = 0; i < std::clamp(SettingsSnapshot(state).NumPing, 0, kMaxPingRanges); ++i) {
        PingSweep(state, i);
    }

    state.scanEvent.Reset();  // requests from now on queue the next scan
    CompleteScan(state);
    PrintConsole("Scan ended\n");
}

bool WaitAndScan(DaemonState& state) {
    state.scanEvent.Wait();
    state.scanTimer.Stop();
    if (SkipWhileSettingsBusy(state)) {
        const ScanSettings settings = SettingsSnapshot(state);
        if (settings.AutoRun != 0) {
            state.scanTimer.Start(settings.Interval * state.minute, state.scanEvent);
        }
        return false;
    }
    if (state.watch != nullptr) {
        state.watch->PauseForScan();
    }
    RunScan(state);
    // After the scan's hand-over to the history: the watch's records come after it.
    if (state.watch != nullptr) {
        state.watch->ResumeAfterScan(LiveWatchInterfaces(state), OwnMacs(state));
    }
    return true;
}

void ScanCycle(DaemonState& state) {
    RaiseThreadPriority();
    for (;;) {
        WaitAndScan(state);
    }
}

}  // namespace nodulex
