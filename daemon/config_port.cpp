#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <system_error>
#include <thread>

#include "common/profile_store.h"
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

// Connections are read side by side, but what they do with NODULEX.CFG and the settings goes
// one transfer at a time: a "Get" saves and sends under it, a "Put" takes it once its file is in.
std::mutex& TransferLock() {
    static std::mutex lock;
    return lock;
}

// The connections that may still bring settings: counted from their accept until their block
// shows they are no "Put", or until their "Put" is done with. A "Get" waits a little for them, so
// that it sends the settings a "Put" accepted just before it brought, whichever of the two
// blocks is read first (see kGetWaitForPuts).
class PutsUnderWay {
  public:
    void Begin() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void End() {
        {
            std::lock_guard lock(mutex_);
            --count_;
        }
        done_.notify_all();
    }
    void WaitUntilNone(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, limit, [this] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    int count_ = 0;
};

PutsUnderWay& Puts() {
    static PutsUnderWay puts;
    return puts;
}

// One connection's place in Puts(): taken here, or taken over from the accept loop.
class CountedPut {
  public:
    explicit CountedPut(bool takenOver) {
        if (!takenOver) {
            Puts().Begin();
        }
    }
    ~CountedPut() { Release(); }
    CountedPut(const CountedPut&) = delete;
    CountedPut& operator=(const CountedPut&) = delete;
    void Release() {
        if (held_) {
            held_ = false;
            Puts().End();
        }
    }

  private:
    bool held_ = true;
};

void SendSettings(DaemonState& state, int connection) {
    Puts().WaitUntilNone(kGetWaitForPuts);
    std::lock_guard transfer(TransferLock());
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
        // replaced, never read: it would hand out the file it names. Only the settings go
        // out: nothing a "Put" once sent comes back with them.
        if (!SaveSettings(kTransferProfile, saved, OtherKeys::kNone, ProfileLink::TakeAsAbsent)) {
            unlink(kTransferProfile);
            if (!SaveSettings(kTransferProfile, saved, OtherKeys::kNone,
                              ProfileLink::TakeAsAbsent)) {
                unlink(kTransferProfile);
            }
        }
    }
    --state.flags.settingsBusy;
    SendFile(connection, kTransferProfile, {.noFollow = true});
}

// Every scalar setting takes its new value at once; the interface part waits as the requested
// interfaces until it is applied. The caller holds the transfer lock. Returns the line to tell
// when the new settings leave nothing to scan.
std::string ReplaceSettings(DaemonState& state, ScanSettings received,
                            const RequestedInterfaces& requested) {
    RefuseOwnFileReportPaths(received);
    std::string nothingToScan;
    {
        std::lock_guard lock(state.settingsLock);
        static_cast<InterfaceSet&>(received) = static_cast<const InterfaceSet&>(state.settings);
        state.settings = received;
        state.requested = requested;
        nothingToScan = NothingToScanNote(state.requested, state.settings, state.settingsFile);
    }
    return nothingToScan;
}

void TellIfAny(const std::string& line) {
    if (!line.empty()) {
        NoteToOperator(line);
    }
}

// The settings a received profile leaves are taken, and told when it was loaded.
void LoadReceivedSettings(DaemonState& state) {
    ScanSettings received;
    RequestedInterfaces requested;
    {
        std::lock_guard lock(state.settingsLock);
        received = state.settings;
        requested = state.requested;
    }
    const bool loaded =
        LoadSettingsTellingOperator(kTransferProfile, received, requested, kReceivedProfileIgnored);
    const std::string nothingToScan = ReplaceSettings(state, received, requested);
    if (loaded) {
        TellIfAny(nothingToScan);
        if (!state.settingsFile.empty()) {
            NoteToOperator("the settings of a Put are in use and go into " +
                           std::string(kMainProfile) + "; " + state.settingsFile +
                           " wins again at the next start or reload");
        }
    }
}

// A name of its own beside NODULEX.CFG for one "Put" to receive into, such as the profile
// store's temporaries have (start-up removes those that a killed daemon left behind). The name
// is only reserved here: the receive creates the file afresh.
std::optional<std::string> IncomingName() {
    std::string name = std::string(kTransferProfile) + kProfileTemporaryInfix + "XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        return std::nullopt;
    }
    close(fd);
    unlink(name.c_str());
    return name;
}

std::string CutOffNote(std::optional<uint32_t> peer, ReceiveEnd end) {
    char text[INET_ADDRSTRLEN] = "an unknown peer";
    if (peer) {
        in_addr address{};
        address.s_addr = *peer;
        inet_ntop(AF_INET, &address, text, sizeof text);
    }
    const std::string why =
        end == ReceiveEnd::kPastDeadline
            ? "not complete within " + std::to_string(kPutDeadline.count() / 1000) + " seconds"
            : "more than " + std::to_string(kMaxPutBytes) + " bytes";
    return std::string("Put from ") + text + " cut off: " + why + "; the settings in use stay";
}

// The file of a "Put" comes in beside other connections, limited in time and size, so a sender
// that trickles or never ends holds only its own connection. Only a whole file then takes its
// turn to become NODULEX.CFG and be loaded; a broken one leaves no NODULEX.CFG behind.
void ReceiveSettings(DaemonState& state, int connection) {
    const std::optional<uint32_t> peer = PeerAddress(connection);
    const std::optional<std::string> incoming = IncomingName();
    ReceiveEnd end = ReceiveEnd::kBroken;
    bool received = false;
    if (incoming) {
        received = ReceiveFile(
            connection, *incoming,
            {.exclusive = true, .deadline = kPutDeadline, .maxBytes = kMaxPutBytes, .end = &end});
    } else {
        close(connection);
    }
    if (end == ReceiveEnd::kPastDeadline || end == ReceiveEnd::kTooLarge) {
        NoteToOperator(CutOffNote(peer, end));
    }
    std::lock_guard transfer(TransferLock());
    if (!received || rename(incoming->c_str(), kTransferProfile) != 0) {
        if (received) {
            unlink(incoming->c_str());
        }
        unlink(kTransferProfile);
        return;
    }
    // Keys the loader does not read are not kept, so no later "Get" sends them on. A profile
    // that still has them (no room to rewrite it) is not loaded; a file that is no profile stays
    // for the load to tell the operator.
    if (!KeepOnlySettingsKeys(kTransferProfile)) {
        NoteToOperator(std::string("cannot rewrite ") + kTransferProfile +
                       " without its keys beside the settings; " + kReceivedProfileIgnored);
        unlink(kTransferProfile);
        return;
    }
    LoadReceivedSettings(state);
    ApplyOrDefer(state);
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

void TakeReloadedSettings(DaemonState& state, const ScanSettings& settings,
                          const RequestedInterfaces& requested) {
    std::lock_guard transfer(TransferLock());
    TellIfAny(ReplaceSettings(state, settings, requested));
    ApplyOrDefer(state);
}

void HandleConfigConnection(DaemonState& state, int connection, bool countedAtAccept) {
    CountedPut pending(countedAtAccept);  // until the block shows no "Put", or the Put is done
    const auto block = ReceiveCommandBlock(connection, kCommandWaitMs);
    if (block && AcceptCommandBlock(*block, kCommandGet, state.passwords.get)) {
        pending.Release();
        SendSettings(state, connection);
        return;
    }
    if (block && AcceptCommandBlock(*block, kCommandPut, state.passwords.put)) {
        ReceiveSettings(state, connection);
        return;
    }
    pending.Release();
    if (block) {
        ++state.refusedConfigurationRequests;
        state.guard.Refuse(connection);
    } else {
        state.guard.Close(connection);  // nothing came: no guess to count
    }
}

void ServeConfigPort(DaemonState& state, int listener) {
    // Each connection reads its command block on a thread of its own, so a silent one holds up
    // nobody. A slot is taken before the accept: with every slot in use, the next connections
    // wait in the listen queue until one is free.
    std::counting_semaphore<kMaxConfigConnections> slots(kMaxConfigConnections);
    for (;;) {
        slots.acquire();
        const int connection = AcceptConnection(listener);
        // Counted before the next accept, so that a "Get" accepted later always knows of it.
        Puts().Begin();
        try {
            std::thread([&state, &slots, connection] {
                HandleConfigConnection(state, connection, true);
                slots.release();
            }).detach();
        } catch (const std::system_error&) {
            Puts().End();
            close(connection);  // no thread to serve it
            slots.release();
        }
    }
}

void ConfigPortServer(DaemonState& state) {
    RaiseThreadPriority();
    ServeConfigPort(state, OpenServicePort(kConfigService, kConfigBacklog, state.listenAddress));
}

}  // namespace nodulex
