#include "daemon/script_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#define INCL_REXXSAA
#include <rexxsaa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/descriptor_limit.h"

namespace nodulex {

namespace {

// Commands in the script go to the system shell, as the operators' scripts expect.
constexpr char kCommandEnvironment[] = "SYSTEM";
constexpr char kNullDevice[] = "/dev/null";
constexpr mode_t kOutputFileMode = 0666;      // the umask decides, as for the reports
constexpr int kFirstInheritedDescriptor = 3;  // above standard input, output and error
constexpr rlim_t kMostDescriptors = 1 << 20;  // the kernel's own ceiling (fs.nr_open)

// Everything the child needs, prepared before the fork: the daemon has other threads, so the
// child does as little as it can before the interpreter takes over.
struct ChildRun {
    std::string path;
    std::string output;
    std::vector<char> argument;
    rlim_t descriptorLimit = 0;
    // The daemon's own limit with the soft part it was started with; unset when unknown.
    std::optional<rlimit> scriptLimit;
};

// The fork copies every descriptor, close-on-exec or not: without this the interpreter would
// hold the daemon's listening ports and client connections for as long as the script runs
// (a daemon restarted meanwhile could not bind), and pass on any a library opened without
// close-on-exec to the commands it starts.
void CloseInheritedDescriptors(rlim_t limit) {
    if (close_range(kFirstInheritedDescriptor, ~0U, 0) == 0) {
        return;
    }
    for (rlim_t fd = kFirstInheritedDescriptor; fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

// Standard input from /dev/null; output and error replace the output file, or go nowhere
// when it cannot be written. Nothing the interpreter says reaches the daemon's console.
void RedirectStandardFiles(const std::string& output) {
    const int in = open(kNullDevice, O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kOutputFileMode);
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

// The script and its commands start from the ordinary defaults, whatever the daemon's threads
// have set up; the interpreter installs its own handlers on top.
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

[[noreturn]] void RunInChild(ChildRun& run) {
    RedirectStandardFiles(run.output);
    CloseInheritedDescriptors(run.descriptorLimit);
    if (run.scriptLimit) {
        setrlimit(RLIMIT_NOFILE, &*run.scriptLimit);  // the script's commands may use select()
    }
    DefaultSignals();
    RXSTRING arguments[1];
    arguments[0].strptr = run.argument.data();
    arguments[0].strlength = run.argument.size() - 1;
    RXSTRING result{};
    SHORT returnCode = 0;
    RexxStart(1, arguments, run.path.c_str(), nullptr, kCommandEnvironment, RXCOMMAND, nullptr,
              &returnCode, &result);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);  // no exit handlers or destructors of the daemon in this copy of it
}

}  // namespace

RexxScriptRunner::RexxScriptRunner(std::string output) : output_(std::move(output)) {}

void RexxScriptRunner::Run(const std::string& script, const std::string& argument) {
    // A missing script is no error; the interpreter would only complain about it.
    if (access(script.c_str(), R_OK) != 0) {
        return;
    }
    ChildRun run;
    // The interpreter looks a bare name up along its search path; the script is the one in the
    // working directory.
    run.path = script.find('/') == std::string::npos ? "./" + script : script;
    run.output = output_;
    run.argument.assign(argument.begin(), argument.end());
    run.argument.push_back('\0');
    rlimit limit{};
    const bool known = getrlimit(RLIMIT_NOFILE, &limit) == 0;
    run.descriptorLimit = known ? std::min(limit.rlim_cur, kMostDescriptors) : kMostDescriptors;
    if (known) {
        run.scriptLimit = limit;
        run.scriptLimit->rlim_cur = std::min(StartingDescriptorLimit(), limit.rlim_max);
    }

    // The interpreter keeps state from one call to the next within a process, and after the
    // first run its commands fail; every run gets a fresh process of its own.
    const pid_t child = fork();
    if (child == 0) {
        RunInChild(run);
    }
    if (child < 0) {
        return;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace nodulex
