#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "common/wire.h"
#include "daemon/operator_note.h"
#include "daemon/report_file.h"
#include "daemon/service_ports.h"
#include "daemon/thread_priority.h"

namespace nodulex {

namespace {

// The least time between two reports of connections closed unserved.
constexpr std::chrono::seconds kTurnedAwayReportInterval{60};

// A connection thread's place among the view port's running ones, given back when the thread
// ends, whichever way the handler returns.
class ConnectionSlot {
  public:
    explicit ConnectionSlot(std::atomic<int>& count) : count_(count) {}
    ~ConnectionSlot() { --count_; }
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  private:
    std::atomic<int>& count_;
};

// Tells the operator that the view port is full: at the first connection it closes unserved,
// then at most once a kTurnedAwayReportInterval with the number closed since. Used by the
// listener alone.
class TurnedAwayReport {
  public:
    void Count(int cap) {
        ++count_;
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ < kTurnedAwayReportInterval) {
            return;
        }
        const std::string served =
            std::to_string(cap) + (cap == 1 ? " connection is" : " connections are");
        if (!last_) {
            NoteToOperator("view port full: at most " + served +
                           " served at once, further ones are closed unserved");
        } else {
            NoteToOperator("view port full: " + std::to_string(count_) +
                           (count_ == 1 ? " connection" : " connections") +
                           " closed unserved since the last report (at most " + served +
                           " served at once)");
        }
        count_ = 0;
        last_ = now;
    }

  private:
    long long count_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace

void HandleViewConnection(DaemonState& state, int connection) {
    const auto block = ReceiveCommandBlock(connection, kCommandWaitMs);
    if (block && AcceptCommandBlock(*block, kCommandRun, state.passwords.run)) {
        state.guard.Close(connection);
        state.scanEvent.PostIfReset();  // a scan requested or running absorbs the request
        return;
    }
    if (block && AcceptCommandBlock(*block, kCommandSee, state.passwords.see)) {
        std::string name;
        {
            std::lock_guard lock(ProcessLock());
            name = state.lastLogName;
        }
        // A link put in the published log's place is not followed: it would hand out the file
        // it names.
        if (!name.empty() && IsSymbolicLink(name)) {
            NoteToOperator(name + " is a symbolic link: \"See\" sends nothing");
            state.guard.Close(connection);
        } else if (!name.empty()) {
            SendFile(connection, name, {.noFollow = true});
        } else {
            state.guard.Close(connection);
        }
        return;
    }
    if (block) {
        ++state.refusedViewRequests;
        state.guard.Refuse(connection);
    } else {
        state.guard.Close(connection);  // nothing came: no guess to count
    }
}

void ServeViewPort(DaemonState& state, int listener) {
    TurnedAwayReport turnedAway;
    for (;;) {
        const int connection = AcceptConnection(listener);
        // Only this thread adds to the count, so the test and the claim cannot be overtaken.
        if (state.viewConnections.load() >= state.viewConnectionCap) {
            close(connection);
            ++state.viewConnectionsTurnedAway;
            turnedAway.Count(state.viewConnectionCap);
            continue;
        }
        ++state.viewConnections;
        try {
            std::thread([&state, connection] {
                const ConnectionSlot slot(state.viewConnections);
                HandleViewConnection(state, connection);
            }).detach();
        } catch (const std::system_error&) {
            --state.viewConnections;
            close(connection);  // no thread to serve it
        }
    }
}

void ViewPortServer(DaemonState& state) {
    RaiseThreadPriority();
    ServeViewPort(state, OpenServicePort(kViewService, kViewBacklog, state.listenAddress));
}

}  // namespace nodulex
