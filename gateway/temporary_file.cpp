#include "gateway/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace nodulex {
namespace {

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ};
constexpr std::size_t kNameCapacity = 256;  // "Nodulex-<pid>.Tmp" needs 30

// Read by the signal handler: the name is written before the handlers are installed, and the
// flag changes only while the signals are blocked.
char guardedName[kNameCapacity] = {};
volatile std::sig_atomic_t guardedFileExists = 0;

extern "C" void RemoveAndEnd(int signal) {
    if (guardedFileExists != 0) {
        unlink(guardedName);
    }
    // SA_RESETHAND has put the default action back and SA_NODEFER leaves the signal unblocked,
    // so this ends the process the way the signal would have.
    raise(signal);
    _exit(128 + signal);
}

// Blocks the ending signals for its lifetime, so that the file and the flag change together.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : kEndingSignals) {
            sigaddset(&blocked, signal);
        }
        sigprocmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

bool IsGuarded(const std::string& name) {
    return guardedName[0] != '\0' && name == guardedName;
}

}  // namespace

void RemoveTemporaryFileOnSignals(const std::string& name) {
    if (name.empty() || name.size() >= kNameCapacity) {
        return;
    }
    std::memcpy(guardedName, name.c_str(), name.size() + 1);
    for (const int signal : kEndingSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        // The other ending signals wait while the handler runs; its own is not held back, so
        // that raising it again ends the process at once.
        struct sigaction action {};
        action.sa_handler = RemoveAndEnd;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (const int other : kEndingSignals) {
            if (other != signal) {
                sigaddset(&action.sa_mask, other);
            }
        }
        sigaction(signal, &action, nullptr);
    }
}

int CreateTemporaryFile(const std::string& name) {
    const SignalsBlocked blocked;
    const int file =
        open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file >= 0 && IsGuarded(name)) {
        guardedFileExists = 1;
    }
    return file;
}

void RemoveTemporaryFile(const std::string& name) {
    const SignalsBlocked blocked;
    unlink(name.c_str());
    if (IsGuarded(name)) {
        guardedFileExists = 0;
    }
}

}  // namespace nodulex
