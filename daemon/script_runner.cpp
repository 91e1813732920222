#include "daemon/script_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#define INCL_REXXSAA
#include <rexxsaa.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "daemon/child_process.h"
#include "daemon/operator_note.h"

namespace nodulex {

namespace {

// Commands in the script go to the system shell, as the operators' scripts expect.
constexpr char kCommandEnvironment[] = "SYSTEM";

struct ChildRun {
    ChildStart start;
    std::string path;
    std::vector<char> argument;
    ScriptEnvironment environment;
};

[[noreturn]] void RunInChild(ChildRun& run) {
    EnterChild(run.start);
    for (const auto& [name, value] : run.environment) {
        setenv(name.c_str(), value.c_str(), 1);  // the script and its commands see them
    }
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

void RexxScriptRunner::Run(const std::string& script, const std::string& argument,
                           const ScriptEnvironment& environment) {
    // A missing script is no error; the interpreter would only complain about it.
    if (access(script.c_str(), R_OK) != 0) {
        return;
    }
    ChildRun run;
    run.start = PrepareChildStart(output_, O_WRONLY | O_CREAT | O_TRUNC);
    if (run.start.refusal.empty()) {
        toldOutput_ = false;
    } else if (!toldOutput_) {
        NoteToOperator(output_ + " " + run.start.refusal +
                       ": the post-scan script's output is not kept");
        toldOutput_ = true;
    }
    // The interpreter looks a bare name up along its search path; the script is the one in the
    // working directory.
    run.path = script.find('/') == std::string::npos ? "./" + script : script;
    run.argument.assign(argument.begin(), argument.end());
    run.argument.push_back('\0');
    run.environment = environment;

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
