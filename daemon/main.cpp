// nodulexd: the scanning daemon. Start-up prepares everything, then the scan thread and the two
// port threads run, and the main thread only keeps the console prompt.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "daemon/apply_interfaces.h"
#include "daemon/command_line.h"
#include "daemon/daemon_state.h"
#include "daemon/descriptor_limit.h"
#include "daemon/lan_requester_factory.h"
#include "daemon/leftover_files.h"
#include "daemon/metrics_file.h"
#include "daemon/operator_note.h"
#include "daemon/reload_signal.h"
#include "daemon/report_paths.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_history.h"
#include "daemon/service_ports.h"
#include "daemon/settings_file.h"
#include "daemon/settings_load.h"
#include "daemon/stop_signals.h"
#include "daemon/thread_priority.h"
#include "daemon/watch/watch.h"

namespace {

using namespace nodulex;

// The settings file of --settings, before anything is bound or written: a file that cannot be
// used ends the daemon.
std::optional<FileSettings> ReadStartSettings(const std::string& settingsFile) {
    if (settingsFile.empty()) {
        return std::nullopt;
    }
    std::string error;
    std::optional<FileSettings> file = ReadSettingsFile(settingsFile, error);
    if (!file) {
        NoteToOperator(error);
        std::exit(kBadSettingsFileExitCode);
    }
    return file;
}

void StartUp(DaemonState& state, const std::optional<FileSettings>& file) {
    state.viewConnectionCap = PrepareDescriptors();
    state.passwords = LoadPasswordFile();
    if (file) {
        state.settings = file->settings;
        state.requested = file->requested;
    } else {
        LoadSettingsTellingOperator(kMainProfile, state.settings, state.requested,
                                    kMainProfileIgnored);
    }
    RefuseOwnFileReportPaths(state.settings);
    RemoveLeftoverTemporaries(state.settings);
    RebuildLiveInterfaces(state);
    if (const std::string note =
            NothingToScanNote(state.requested, state.settings, state.settingsFile);
        !note.empty()) {
        NoteToOperator(note);
    }
    LoadManufacturerList(state.manufacturers);
    state.localMac = state.platform.addresses.ReadLocalMacs();
}

void StartThreads(DaemonState& state) {
    RaiseThreadPriority();
    if (state.history != nullptr) {
        state.history->Start();
        SpoolHistoryOnStop(*state.history);
    }
    if (!state.settingsFile.empty()) {
        ReloadSettingsOnHangUp(state);
    }
    // Set before the first scan can end, so that its result is published for "See"; the daemon
    // ends anyway when the view port cannot be served.
    state.viewPortActive = true;
    if (state.watch != nullptr) {
        std::thread([&state] { state.watch->Run(); }).detach();
    }
    std::thread([&state] { ScanCycle(state); }).detach();
    std::thread([&state] { ConfigPortServer(state); }).detach();
    std::thread([&state] { ViewPortServer(state); }).detach();
}

[[noreturn]] void ConsoleLoop() {
    for (;;) {
        std::printf("%s\nEnter Ctrl-C for exit\n", kProgramTitle);
        std::fflush(stdout);
        int c = 0;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
        if (c == EOF) {
            break;
        }
    }
    // No console (a service): the threads carry on; the main thread only waits.
    for (;;) {
        pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const DaemonOptions options = TakeCommandLine(argc, argv);
    const std::optional<FileSettings> file = ReadStartSettings(options.settingsFile);
    LinuxAddressTable addresses;
    NetlinkNeighbourCache neighbours;
    RawIcmpSocket icmp;
    PacketArpSocket arpCapture;
    SystemResolver resolver;
    RexxScriptRunner script;
    auto netbios = MakeNetbiosPhase();
    Platform platform{addresses, neighbours, icmp, resolver, script, *netbios, arpCapture};
    DaemonState state(platform);
    state.listenAddress = options.listenAddress;
    state.keepLogs = options.keepLogs;
    state.pacing = options.pacing;
    state.mdns = options.mdns;
    state.findIpv6Neighbours = options.ipv6;
    state.settingsFile = options.settingsFile;
    std::unique_ptr<ScanHistory> history;
    if (options.history.database) {
        history = std::make_unique<ScanHistory>(options.history);
        state.history = history.get();
    }
    std::optional<MetricsFile> metrics;
    if (!options.metricsFile.empty()) {
        state.metrics = &metrics.emplace(options.metricsFile);
        metrics->RemoveLeftovers();
    }
    std::optional<Watch> watch;
    if (options.watch && history) {
        state.watch = &watch.emplace(*history, state.manufacturers, state.metrics);
    }

    StartUp(state, file);
    StartThreads(state);
    ConsoleLoop();
}
