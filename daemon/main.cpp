// nodulexd: the scanning daemon. Start-up prepares everything, then the scan thread and the two
// port threads run, and the main thread only keeps the console prompt.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "daemon/apply_interfaces.h"
#include "daemon/daemon_state.h"
#include "daemon/lan_requester_factory.h"
#include "daemon/leftover_files.h"
#include "daemon/report_paths.h"
#include "daemon/scan_cycle.h"
#include "daemon/service_ports.h"
#include "daemon/thread_priority.h"

namespace {

using namespace nodulex;

void StartUp(DaemonState& state) {
    state.passwords = ReadPasswordFile();
    LoadSettings(kMainProfile, state.settings, state.requested);
    RefuseOwnFileReportPaths(state.settings);
    RemoveLeftoverTemporaries(state.settings);
    state.settings.NumIPaddr = 0;
    ApplyInterfaces(state.requested, state.settings, state.probeAddress, state.platform.addresses);
    LoadManufacturerList(state.manufacturers);
    state.localMac = state.platform.addresses.ReadLocalMacs();
}

void StartThreads(DaemonState& state) {
    RaiseThreadPriority();
    // Set before the first scan can end, so that its result is published for "See"; the daemon
    // ends anyway when the view port cannot be served.
    state.viewPortActive = true;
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

int main() {
    LinuxAddressTable addresses;
    NetlinkNeighbourCache neighbours;
    RawIcmpSocket icmp;
    SystemResolver resolver;
    RexxScriptRunner script;
    auto netbios = MakeNetbiosPhase();
    Platform platform{addresses, neighbours, icmp, resolver, script, *netbios};
    DaemonState state(platform);

    StartUp(state);
    StartThreads(state);
    ConsoleLoop();
}
