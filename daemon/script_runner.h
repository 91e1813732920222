// The operator's post-scan script.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nodulex {

inline constexpr char kPostScanScript[] = "NodulexP.cmd";
// What the interpreter and the script print, from the latest run.
inline constexpr char kPostScanOutput[] = "NodulexP.out";

// Variables added to the script's environment: name, value.
using ScriptEnvironment = std::vector<std::pair<std::string, std::string>>;

class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    // Runs the script with its one argument, and `environment` added to its own, and waits for
    // it; its outcome is ignored.
    virtual void Run(const std::string& script, const std::string& argument,
                     const ScriptEnvironment& environment) = 0;
    void Run(const std::string& script, const std::string& argument) { Run(script, argument, {}); }
};

// Regina REXX through RexxStart, as a command, in a child process of its own for every run.
// The child's standard output and error replace the file `output` in the working directory;
// its standard input is /dev/null. Something else than a regular file of one name at that name
// is left alone (the output is not kept), and said once on standard error. It gets the soft limit
// on open descriptors that the daemon was started with, not the one start-up raised.
class RexxScriptRunner : public ScriptRunner {
  public:
    explicit RexxScriptRunner(std::string output = kPostScanOutput);
    using ScriptRunner::Run;
    void Run(const std::string& script, const std::string& argument,
             const ScriptEnvironment& environment) override;

  private:
    std::string output_;
    bool toldOutput_ = false;  // standard error knows that the output file is refused
};

}  // namespace nodulex
