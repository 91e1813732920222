#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "common/wire.h"
#include "daemon/scan_completion.h"
#include "daemon/service_ports.h"
#include "daemon/thread_priority.h"

namespace nodulex {

namespace {

void SendSettings(DaemonState& state, int connection) {
    if (state.flags.settingsBusy.exchange(1) != 0) {
        close(connection);  // someone else is applying or saving: refuse, as while busy
        return;
    }
    {
        std::lock_guard lock(state.settingsLock);
        // A received file that is no profile cannot be saved over; start afresh then. Should
        // even that fail, no file goes out rather than a stale one.
        if (!SaveSettings(kTransferProfile, state.settings)) {
            unlink(kTransferProfile);
            if (!SaveSettings(kTransferProfile, state.settings)) {
                unlink(kTransferProfile);
            }
        }
    }
    state.flags.settingsBusy = 0;
    SendFile(connection, kTransferProfile);
}

// Every scalar setting takes its received value at once; the interface part waits as the
// requested interfaces until it is applied.
void LoadReceivedSettings(DaemonState& state) {
    ScanSettings received;
    RequestedInterfaces requested;
    {
        std::lock_guard lock(state.settingsLock);
        received = state.settings;
        requested = state.requested;
    }
    LoadSettings(kTransferProfile, received, requested);
    std::lock_guard lock(state.settingsLock);
    static_cast<InterfaceSet&>(received) = static_cast<const InterfaceSet&>(state.settings);
    state.settings = received;
    state.requested = requested;
}

// Applies at once when no scan is requested or running and nothing else holds the settings;
// otherwise leaves it to the end of the scan. The test and the claim are one step under the
// event's lock, which the scan thread takes for its own test when it wakes.
void ApplyOrDefer(DaemonState& state) {
    const bool applyNow = state.scanEvent.WithLock([&](uint32_t& postCount) {
        if (state.flags.settingsBusy != 0 || postCount != 0) {
            state.flags.settingsPending = 1;
            return false;
        }
        state.flags.settingsBusy = 1;
        return true;
    });
    if (!applyNow) {
        return;
    }
    ApplyPendingSettings(state);
    state.flags.settingsPending = 0;
    state.flags.settingsBusy = 0;
}

}  // namespace

void HandleConfigConnection(DaemonState& state, int connection) {
    const auto block = ReceiveCommandBlock(connection, kCommandWaitMs);
    if (block && AcceptCommandBlock(*block, kCommandGet, state.passwords.get)) {
        SendSettings(state, connection);
        return;
    }
    if (block && AcceptCommandBlock(*block, kCommandPut, state.passwords.put)) {
        if (ReceiveFile(connection, kTransferProfile)) {
            LoadReceivedSettings(state);
            ApplyOrDefer(state);
        }
        return;
    }
    close(connection);
}

void ServeConfigPort(DaemonState& state, int listener) {
    for (;;) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            HandleConfigConnection(state, connection);
        }
    }
}

void ConfigPortServer(DaemonState& state) {
    RaiseThreadPriority();
    ServeConfigPort(state, OpenServicePort(kConfigService, kConfigBacklog));
}

}  // namespace nodulex
