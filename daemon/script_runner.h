// The operator's post-scan script.
#pragma once

#include <string>

namespace nodulex {

inline constexpr char kPostScanScript[] = "NodulexP.cmd";

class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    // Runs the script with its one argument and waits for it; its outcome is ignored.
    virtual void Run(const std::string& script, const std::string& argument) = 0;
};

// Regina REXX through RexxStart, as a command.
class RexxScriptRunner : public ScriptRunner {
  public:
    void Run(const std::string& script, const std::string& argument) override;
};

}  // namespace nodulex
