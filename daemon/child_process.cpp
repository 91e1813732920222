#include "daemon/child_process.h"

#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "daemon/descriptor_limit.h"

namespace nodulex {

namespace {

constexpr char kNullDevice[] = "/dev/null";
constexpr mode_t kOutputFileMode = 0666;      // the umask decides, as for the reports
constexpr int kFirstInheritedDescriptor = 3;  // above standard input, output and error
constexpr rlim_t kMostDescriptors = 1 << 20;  // the kernel's own ceiling (fs.nr_open)

// The fork copies every descriptor, close-on-exec or not: without this the program would hold
// the daemon's listening ports and client connections for as long as it runs (a daemon
// restarted meanwhile could not bind), and pass on any a library opened without close-on-exec
// to the commands it starts.
void CloseInheritedDescriptors(rlim_t limit) {
    if (close_range(kFirstInheritedDescriptor, ~0U, 0) == 0) {
        return;
    }
    for (rlim_t fd = kFirstInheritedDescriptor; fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

// Standard input from /dev/null; output and error to the output file, or nowhere when it cannot
// be written. Nothing the program says reaches the daemon's console.
void RedirectStandardFiles(const ChildStart& start) {
    const int in = open(kNullDevice, O_RDONLY);
    int out = open(start.output.c_str(), start.outputFlags, kOutputFileMode);
    if (out < 0) {
        out = open(kNullDevice, O_WRONLY);
    }
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // Bytes another thread of the daemon had buffered belong to its console, not to the file.
    __fpurge(stdin);
    __fpurge(stdout);
    __fpurge(stderr);
}

// The program starts from the ordinary defaults, whatever the daemon's threads have set up.
void DefaultSignals() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
        sigaction(s, &standard, nullptr);  // SIGKILL, SIGSTOP and the reserved ones refuse
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

ChildStart PrepareChildStart(std::string output, int outputFlags) {
    ChildStart start;
    start.output = std::move(output);
    start.outputFlags = outputFlags | O_CLOEXEC | O_NOCTTY;
    rlimit limit{};
    const bool known = getrlimit(RLIMIT_NOFILE, &limit) == 0;
    start.descriptorLimit = known ? std::min(limit.rlim_cur, kMostDescriptors) : kMostDescriptors;
    if (known) {
        start.childLimit = limit;
        start.childLimit->rlim_cur = std::min(StartingDescriptorLimit(), limit.rlim_max);
    }
    return start;
}

void EnterChild(const ChildStart& start) {
    RedirectStandardFiles(start);
    CloseInheritedDescriptors(start.descriptorLimit);
    if (start.childLimit) {
        setrlimit(RLIMIT_NOFILE, &*start.childLimit);  // the program may use select()
    }
    DefaultSignals();
}

}  // namespace nodulex
