// What every command of nodulexctl works with: the global options, the daemon's two ports, the
// passwords, and one way of telling the operator what went wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/daemon_client.h"
#include "ctl/exit_status.h"
#include "ctl/passwords.h"

namespace nodulex::ctl {

inline constexpr char kProgramName[] = "nodulexctl";
inline constexpr char kDefaultHost[] = "127.0.0.1";
inline constexpr int kDefaultTimeoutSeconds = 10;
inline constexpr int kMaxTimeoutSeconds = 3600;
// The ports of a daemon whose machine has no "services" entries, as the shipped entries say.
inline constexpr uint16_t kDefaultConfigPort = 7650;
inline constexpr uint16_t kDefaultViewPort = 7651;
inline constexpr char kConfigService[] = "NodulexC";
inline constexpr char kViewService[] = "NodulexV";

struct GlobalOptions {
    std::string host = kDefaultHost;
    std::optional<uint16_t> configPort;
    std::optional<uint16_t> viewPort;
    std::optional<std::string> passwordFile;
    int timeoutSeconds = kDefaultTimeoutSeconds;
};

class Context {
  public:
    explicit Context(GlobalOptions options) : options_(std::move(options)) {}

    const GlobalOptions& options() const { return options_; }
    // The daemon's configuration or view port; std::nullopt (said) when the host does not
    // resolve.
    std::optional<Server> ConfigServer();
    std::optional<Server> ViewServer();
    // The password of a command word; std::nullopt (said) when there is none.
    std::optional<std::string> Password(std::string_view word,
                                        Prompting prompting = Prompting::Allowed);
    // A password at hand without asking anyone; std::nullopt (not said) otherwise.
    std::optional<std::string> QuietPassword(std::string_view word);

    // Writes "nodulexctl: MESSAGE" to standard error and returns `status`.
    int Fail(int status, const std::string& message) const;
    // The status and message of a failed exchange; `refused` says what a close without an
    // answer means for this request.
    int FailExchange(const Exchange& exchange, const Server& server,
                     const std::string& refused) const;
    // One line on standard error that is no failure.
    void Note(const std::string& message) const;

  private:
    std::optional<Server> ServerAt(const std::optional<uint16_t>& given, const char* service,
                                   uint16_t fallback);

    GlobalOptions options_;
};

// Reads a whole file, or standard input for "-"; std::nullopt with `problem` when it cannot.
std::optional<std::string> ReadInput(const std::string& name, std::string& problem);
// Writes all of `text` to standard output; false when that failed.
bool WriteOutput(std::string_view text);

}  // namespace nodulex::ctl
