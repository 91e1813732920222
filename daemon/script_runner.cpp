#include "daemon/script_runner.h"

#include <unistd.h>

#define INCL_REXXSAA
#include <rexxsaa.h>

#include <vector>

namespace nodulex {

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
    RexxStart(1, arguments, path.c_str(), nullptr, nullptr, RXCOMMAND, nullptr, &returnCode,
              &result);
    if (result.strptr != nullptr) {
        RexxFreeMemory(result.strptr);
    }
}

}  // namespace nodulex
