#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "common/wire.h"
#include "daemon/apply_interfaces.h"
#include "daemon/operator_note.h"
#include "daemon/report_file.h"
#include "daemon/report_paths.h"
#include "daemon/scan_completion.h"
#include "daemon/service_ports.h"
#include "daemon/settings_load.h"
#include "daemon/thread_priority.h"

namespace nodulex {

namespace {

void SendSettings(DaemonState& state, int connection) {
    int idle = 0;
    if (!state.flags.settingsBusy.compare_exchange_strong(idle, 1)) {
        state.guard.Close(connection);  // the settings are being applied: refused
        return;
    }
    {
        std::lock_guard lock(state.settingsLock);
        const ScanSettings saved = SettingsToSave(state);
        // A received file that is no profile cannot be saved over; start afresh then. Should
        // even that fail, no file goes out rather than a stale one. A link at the name is
        // replaced, never read: it would hand out the file it names.
        if (!SaveSettings(kTransferProfile, saved, ProfileLink::TakeAsAbsent)) {
            unlink(kTransferProfile);
            if (!SaveSettings(kTransferProfile, saved, ProfileLink::TakeAsAbsent)) {
                unlink(kTransferProfile);
            }
        }
    }
    --state.flags.settingsBusy;
    SendFile(connection, kTransferProfile, {.noFollow = true});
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
    LoadSettingsTellingOperator(kTransferProfile, received, requested, kReceivedProfileIgnored);
    RefuseOwnFileReportPaths(received);
    std::lock_guard lock(state.settingsLock);
    static_cast<InterfaceSet&>(received) = static_cast<const InterfaceSet&>(state.settings);
    state.settings = received;
    state.requested = requested;
}

}  // namespace

bool ApplyOrDefer(DaemonState& state) {
    // The scan thread tests `settingsBusy` under the same lock when it wakes: either it starts
    // first and the post count defers us, or we claim first and it skips its scan.
    const bool applyNow = state.scanEvent.WithLock([&](uint32_t& postCount) {
        if (state.flags.settingsBusy != 0 || postCount != 0) {
            state.flags.settingsPending = 1;
            return false;
        }
        ++state.flags.settingsBusy;
        state.flags.settingsPending = 0;  // what waited is in the requested interfaces applied now
        return true;
    });
    if (applyNow) {
        ApplyClaimedSettings(state);
    }
    return applyNow;
}

void HandleConfigConnection(DaemonState& state, int connection) {
    const auto block = ReceiveCommandBlock(connection, kCommandWaitMs);
    if (block && AcceptCommandBlock(*block, kCommandGet, state.passwords.get)) {
        SendSettings(state, connection);
        return;
    }
    if (block && AcceptCommandBlock(*block, kCommandPut, state.passwords.put)) {
        // Received through a link, the settings would be written over the file it names.
        if (IsSymbolicLink(kTransferProfile)) {
            NoteToOperator(std::string(kTransferProfile) +
                           " is a symbolic link: the settings sent with \"Put\" are refused");
            close(connection);
            return;
        }
        if (ReceiveFile(connection, kTransferProfile, {.noFollow = true})) {
            LoadReceivedSettings(state);
            ApplyOrDefer(state);
        }
        return;
    }
    if (block) {
        state.guard.Refuse(connection);
    } else {
        state.guard.Close(connection);  // nothing came: no guess to count
    }
}

void ServeConfigPort(DaemonState& state, int listener) {
    for (;;) {
        HandleConfigConnection(state, AcceptConnection(listener));  // one at a time
    }
}

void ConfigPortServer(DaemonState& state) {
    RaiseThreadPriority();
    ServeConfigPort(state, OpenServicePort(kConfigService, kConfigBacklog, state.listenAddress));
}

}  // namespace nodulex
