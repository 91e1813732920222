#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "common/limits.h"
#include "daemon/service_ports.h"

namespace nodulex {

namespace {

// Out of descriptors, accept fails at once while the connection stays queued; a short pause
// keeps the raised-priority listener from spinning until descriptors are free again.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

// Both port threads start at once, and both may fail. The port messages are printed under this
// lock, and the first failure keeps it until the process has ended: a failure or a success of
// the other port after it waits for the end and prints nothing, so the operator reads one cause.
std::mutex& PortMessageLock() {
    static std::mutex lock;
    return lock;
}

[[noreturn]] void EndDaemon(const std::string& message) {
    PortMessageLock().lock();  // never released: the process ends under it
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
    _exit(kPortFailureExitCode);  // other threads are running; no destructors race with them
}

void PrintPortMessage(const std::string& message) {
    std::lock_guard lock(PortMessageLock());
    std::fputs(message.c_str(), stdout);
    std::fflush(stdout);
}

bool OutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

int OpenServicePort(const char* service, int backlog, uint32_t listenAddress) {
    const auto port = LookUpService(service, "tcp");
    if (!port) {
        EndDaemon(std::string("Can not found ") + service + " port\n");
    }
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = listenAddress;
    // A restarted daemon must get its port back while old connections linger in TIME_WAIT.
    // Listening comes before the message, so a client that waits for it is never refused.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, backlog) != 0) {
        EndDaemon(std::string("Can not bind to ") + service + " port\n");
    }
    PrintPortMessage(std::string("Successful bind to ") + service + " port\n");
    return listener;
}

int AcceptConnection(int listener) {
    for (;;) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            // A send that the client does not take within the limit fails, and the transfer ends
            // there (SendFile stops at the first failed send and closes).
            const timeval limit{kSendWaitMs / 1000, kSendWaitMs % 1000 * 1000};
            setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            return connection;
        }
        if (OutOfResources(errno)) {
            std::this_thread::sleep_for(kAcceptRetryPause);
        }
    }
}

}  // namespace nodulex
