#include "daemon/child_process.h"

#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/own_file.h"
#include "daemon/descriptor_limit.h"

namespace nodulex {

namespace {

constexpr char kNullDevice[] = "/dev/null";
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

// Standard input from /dev/null; output and error to the output file, or nowhere. Nothing the
// program says reaches the daemon's console.
void RedirectStandardFiles(const ChildStart& start) {
    dup2(start.input, STDIN_FILENO);
    dup2(start.output, STDOUT_FILENO);
    dup2(start.output, STDERR_FILENO);
    // Bytes another thread of the daemon had buffered belong to its console, not to the file.
    __fpurge(stdin);
    __fpurge(stdout);
    __fpurge(stderr);
}

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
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

ChildStart::~ChildStart() {
    CloseIfOpen(input);
    CloseIfOpen(output);
}

ChildStart::ChildStart(ChildStart&& other) noexcept {
    *this = std::move(other);
}

ChildStart& ChildStart::operator=(ChildStart&& other) noexcept {
    if (this != &other) {
        CloseIfOpen(input);
        CloseIfOpen(output);
        input = std::exchange(other.input, -1);
        output = std::exchange(other.output, -1);
        refusal = std::move(other.refusal);
        descriptorLimit = other.descriptorLimit;
        childLimit = other.childLimit;
    }
    return *this;
}

ChildStart PrepareChildStart(const std::string& output, int outputFlags) {
    ChildStart start;
    start.input = open(kNullDevice, O_RDONLY | O_CLOEXEC);
    start.output = OpenOwnFile(output, outputFlags, start.refusal);
    if (start.output < 0) {
        start.output = open(kNullDevice, O_WRONLY | O_CLOEXEC);
    }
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
