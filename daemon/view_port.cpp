#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include "common/wire.h"
#include "daemon/operator_note.h"
#include "daemon/report_file.h"
#include "daemon/service_ports.h"
#include "daemon/thread_priority.h"

namespace nodulex {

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
        state.guard.Refuse(connection);
    } else {
        state.guard.Close(connection);  // nothing came: no guess to count
    }
}

void ServeViewPort(DaemonState& state, int listener) {
    for (;;) {
        const int connection = AcceptConnection(listener);
        try {
            std::thread([&state, connection] { HandleViewConnection(state, connection); }).detach();
        } catch (const std::system_error&) {
            close(connection);  // no thread to serve it
        }
    }
}

void ViewPortServer(DaemonState& state) {
    RaiseThreadPriority();
    ServeViewPort(state, OpenServicePort(kViewService, kViewBacklog, state.listenAddress));
}

}  // namespace nodulex
