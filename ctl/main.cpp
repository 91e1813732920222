// nodulexctl: the daemon's settings, scans and results from a shell (docs/man/nodulexctl.1).
#include <string>
#include <variant>
#include <vector>

#include "ctl/command_line.h"

int main(int argc, char** argv) {
    using namespace nodulex::ctl;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::variant<Invocation, int> parsed = ParseCommandLine(arguments);
    // An int means that there is no command to run, and is already the exit status.
    if (const int* status = std::get_if<int>(&parsed)) {
        return *status;
    }
    // Refers into `parsed`: only the options are moved out, so command and arguments stay usable
    // below.
    Invocation& invocation = std::get<Invocation>(parsed);
    Context context(std::move(invocation.options));
    return invocation.command->run(context, invocation.arguments);
}
