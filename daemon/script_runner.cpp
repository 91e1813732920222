#include "daemon/script_runner.h"

#include <signal.h>
#include <unistd.h>

#define INCL_REXXSAA
#include <rexxsaa.h>

#include <array>
#include <vector>

namespace nodulex {

namespace {

// Commands in the script go to the system shell, as the operators' scripts expect.
constexpr char kCommandEnvironment[] = "SYSTEM";

// The interpreter installs handlers of its own for SIGHUP, SIGINT and SIGTERM and leaves them
// behind; once the script has ended they would crash the daemon on Ctrl-C. The daemon's own
// dispositions are put back after every run.
class SignalDispositions {
  public:
    SignalDispositions() {
        for (int s = 1; s < NSIG; ++s) {
            saved_[static_cast<std::size_t>(s)].valid =
                sigaction(s, nullptr, &saved_[static_cast<std::size_t>(s)].action) == 0;
        }
    }
    ~SignalDispositions() {
        for (int s = 1; s < NSIG; ++s) {
            const Saved& saved = saved_[static_cast<std::size_t>(s)];
            if (saved.valid) {
                sigaction(s, &saved.action, nullptr);
            }
        }
    }
    SignalDispositions(const SignalDispositions&) = delete;
    SignalDispositions& operator=(const SignalDispositions&) = delete;

  private:
    struct Saved {
        struct sigaction action {};
        bool valid = false;
    };
    std::array<Saved, NSIG> saved_{};
};

}  // namespace

void RexxScriptRunner::Run(const std::string& script, const std::string& argument) {
    // A missing script is no error; the interpreter would complain on the console about it.
    if (access(script.c_str(), R_OK) != 0) {
        return;
    }
    std::vector<char> text(argument.begin(), argument.end());
    text.push_back('\0');
    RXSTRING arguments[1];
    arguments[0].strptr = text.data();
    arguments[0].strlength = argument.size();
    RXSTRING result{};
    SHORT returnCode = 0;
    // The interpreter looks a bare name up along its search path; the script is the one in the
    // working directory.
    const std::string path = script.find('/') == std::string::npos ? "./" + script : script;
    const SignalDispositions keep;
    RexxStart(1, arguments, path.c_str(), nullptr, kCommandEnvironment, RXCOMMAND, nullptr,
              &returnCode, &result);
    if (result.strptr != nullptr) {
        RexxFreeMemory(result.strptr);
    }
}

}  // namespace nodulex
