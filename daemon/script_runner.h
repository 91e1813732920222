// The operator's post-scan script.
#pragma once

#include <string>

namespace nodulex {

inline constexpr char kPostScanScript[] = "NodulexP.cmd";
// What the interpreter and the script print, from the latest run.
inline constexpr char kPostScanOutput[] = "NodulexP.out";

class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    // Runs the script with its one argument and waits for it; its outcome is ignored.
    virtual void Run(const std::string& script, const std::string& argument) = 0;
};

// Regina REXX through RexxStart, as a command, in a child process of its own for every run.
// The child's standard output and error replace the file `output` in the working directory;
// its standard input is /dev/null. It gets the soft limit on open descriptors that the daemon
// was started with, not the one start-up raised.
class RexxScriptRunner : public ScriptRunner {
  public:
    explicit RexxScriptRunner(std::string output = kPostScanOutput);
    void Run(const std::string& script, const std::string& argument) override;

  private:
    std::string output_;
};

}  // namespace nodulex
