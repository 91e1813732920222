// run: starts a scan; with --wait, returns once the result of a newer scan is served.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/wire.h"
#include "ctl/commands.h"

namespace nodulex::ctl {

namespace {

constexpr int kDefaultWaitSeconds = 300;  // a scan of a few /24 subnets takes seconds to minutes
constexpr int kMaxWaitSeconds = 24 * 60 * 60;
constexpr std::chrono::milliseconds kPollInterval{1000};
constexpr std::chrono::milliseconds kFirstPollInterval{250};  // doubled up to kPollInterval
// A result names its scan's start to the second.
constexpr std::chrono::seconds kScanTimeResolution{1};

// Notes in `before` the result served before the Run, and returns once the Run can go out.
// Two scans of a small LAN that start within one second with the same hosts give results
// alike in every byte, so the Run waits until a whole second has passed since the result in
// `before` was first seen, and that result is still the one served: the scan the Run starts
// then starts in a later second than the served one did, and its result differs from it.
// std::nullopt, or the exit status after saying what failed.
std::optional<int> SettleBefore(const Context& context, const Server& server,
                                const std::string& seePassword,
                                std::chrono::steady_clock::time_point deadline,
                                std::optional<std::string>& before) {
    for (;;) {
        const Exchange served = Fetch(server, kCommandSee, seePassword);
        const auto seen = std::chrono::steady_clock::now();
        if (served.outcome == Outcome::NoAnswer) {
            // None served yet (or a wrong See password): any result that comes is newer.
            return std::nullopt;
        }
        if (served.outcome != Outcome::Done) {
            return context.FailExchange(served, server, "");
        }
        if (before && served.data == *before) {
            return std::nullopt;
        }
        before = served.data;
        if (seen + kScanTimeResolution >= deadline) {
            return std::nullopt;  // no time to settle: the Run goes out at once, as it could
        }
        std::this_thread::sleep_until(seen + kScanTimeResolution);
    }
}

// Accepts whole seconds from 1 to kMaxWaitSeconds, digits only.
std::optional<int> ParseWaitSeconds(const std::string& text) {
    // Allowing only digits shuts out signs, spaces and units. The limit of six characters keeps
    // the value at 999999 or less, so stoi cannot throw for being out of range. Leading zeros are
    // fine: "000060" gives 60.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    const int value = std::stoi(text);
    if (value < 1 || value > kMaxWaitSeconds) {
        return std::nullopt;
    }
    return value;
}

int RunRun(Context& context, std::span<const std::string> arguments) {
    bool wait = false;
    int waitSeconds = kDefaultWaitSeconds;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        std::string value;
        const OptionMatch match = MatchOption(arguments, at, "--wait-timeout", value);
        if (arguments[at] == "--wait") {
            wait = true;
        } else if (match == OptionMatch::MissingValue) {
            return UsageError(kRunCommand, "--wait-timeout needs a number of seconds");
        } else if (match == OptionMatch::Yes) {
            const std::optional<int> seconds = ParseWaitSeconds(value);
            if (!seconds) {
                return UsageError(kRunCommand,
                                  "--wait-timeout: \"" + value + "\" is not a number of seconds");
            }
            waitSeconds = *seconds;
            wait = true;
        } else {
            return UsageError(
                kRunCommand,
                (IsOption(arguments[at]) ? "unknown option " : "unexpected ") + arguments[at]);
        }
    }
    const std::optional<Server> server = context.ViewServer();
    if (!server) {
        return kExitNoConnection;
    }
    std::optional<std::string> seePassword;
    if (wait && !(seePassword = context.Password(kCommandSee))) {
        return kExitUsage;
    }
    const std::optional<std::string> runPassword = context.Password(kCommandRun);
    if (!runPassword) {
        return kExitUsage;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    // The result served before the Run; none when the daemon serves none yet (or refuses).
    std::optional<std::string> before;
    if (wait) {
        const std::optional<int> failed =
            SettleBefore(context, *server, *seePassword, deadline, before);
        if (failed) {
            return *failed;
        }
    }
    const Exchange run = Send(*server, kCommandRun, *runPassword, {});
    if (run.outcome != Outcome::Done) {
        return context.FailExchange(run, *server, "wrong Run password?");
    }
    if (!wait) {
        return kExitDone;
    }

    // A newer scan is one whose result differs from the one served before.
    bool served = before.has_value();
    for (auto interval = kFirstPollInterval; std::chrono::steady_clock::now() < deadline;
         interval = std::min(interval * 2, kPollInterval)) {
        std::this_thread::sleep_for(interval);
        const Exchange poll = Fetch(*server, kCommandSee, *seePassword);
        if (poll.outcome == Outcome::Done) {
            served = true;
            if (!before || poll.data != *before) {
                return kExitDone;
            }
        } else if (poll.outcome != Outcome::NoAnswer) {
            return context.FailExchange(poll, *server, "");
        }
    }
    if (!served) {
        return context.Fail(kExitNoAnswer, "the daemon at " + Describe(*server) +
                                               " served no result within " +
                                               std::to_string(waitSeconds) +
                                               " s: wrong See password, or no scan has ended");
    }
    return context.Fail(kExitNoConnection,
                        "no newer result within " + std::to_string(waitSeconds) +
                            " s: wrong Run password, or the scan takes longer (--wait-timeout)");
}

}  // namespace

const Command kRunCommand = {
    "run", "[--wait] [--wait-timeout SECONDS]",
    "start a scan; --wait: until a newer result is served",
    "Asks the daemon for a scan with \"Run\" over the view port. A scan that is running\n"
    "already absorbs the request. The daemon answers no Run, so a wrong Run password is not\n"
    "seen without --wait.\n"
    "\n"
    "  --wait                  note the result served before the Run (\"See\"), send the Run\n"
    "                          once that result has been served for a second (a result names\n"
    "                          its scan's start to the second), then ask for the result until\n"
    "                          another one is served; needs the See password too\n"
    "  --wait-timeout SECONDS  how long --wait waits in all (default 300; implies --wait);\n"
    "                          when it runs out the exit status is 2\n"
    "\n"
    "Needs the Run password.\n",
    &RunRun};

}  // namespace nodulex::ctl
