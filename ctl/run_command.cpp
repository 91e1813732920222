// run: starts a scan; with --wait, returns once the result of a newer scan is served.
#include <chrono>
#include <thread>

#include "common/wire.h"
#include "ctl/commands.h"

namespace nodulex::ctl {

namespace {

constexpr int kDefaultWaitSeconds = 300;  // a scan of a few /24 subnets takes seconds to minutes
// One day, 86400 seconds; ParseWaitSeconds accepts this value itself and refuses 86401.
constexpr int kMaxWaitSeconds = 24 * 60 * 60;
constexpr std::chrono::seconds kPollInterval{1};

// The title line of a result, which carries the scan's start time.
std::string TitleLine(const std::string& result) {
    // Without a line end find_first_of gives npos, and substr then returns the whole text, so a
    // result of one unfinished line still has a title.
    return result.substr(0, result.find_first_of("\r\n"));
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

// With waiting, the order is See, Run, then See again until the title line changes. Both passwords
// are obtained before the first exchange, so a missing one cannot stop the command after the scan
// has been asked for.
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
    // The assignment sits behind `wait &&`, so the See password is not asked for without waiting.
    // With waiting, seePassword is certain to hold a value from here on, which the dereferences
    // below depend on.
    if (wait && !(seePassword = context.Password(kCommandSee))) {
        return kExitUsage;
    }
    const std::optional<std::string> runPassword = context.Password(kCommandRun);
    if (!runPassword) {
        return kExitUsage;
    }

    // The result served before the Run; none when the daemon serves none yet (or refuses).
    std::optional<std::string> before;
    // The title has to be noted before the Run goes out. Taken afterwards, it could already belong
    // to the new scan, and the loop would then wait for yet another one.
    if (wait) {
        const Exchange first = Fetch(*server, kCommandSee, *seePassword);
        if (first.outcome == Outcome::Done) {
            before = TitleLine(first.data);
        } else if (first.outcome != Outcome::NoAnswer) {
            // No answer is accepted, as the daemon may have no result yet, and `before` stays
            // empty. Any other failure ends the command before a scan is started.
            return context.FailExchange(first, *server, "");
        }
    }
    const Exchange run = Send(*server, kCommandRun, *runPassword, {});
    if (run.outcome != Outcome::Done) {
        return context.FailExchange(run, *server, "wrong Run password?");
    }
    if (!wait) {
        return kExitDone;
    }

    // A newer scan is one whose title line (its start time) differs from the one served before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    bool served = before.has_value();
    // The deadline is tested before the pause, so a last poll may begin shortly after it has
    // passed. With a timeout of 1 second there is still one poll.
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
        const Exchange poll = Fetch(*server, kCommandSee, *seePassword);
        if (poll.outcome == Outcome::Done) {
            served = true;
            // An empty optional is unequal to every string, so when nothing was served before the
            // Run, the first result that arrives ends the wait.
            if (TitleLine(poll.data) != before) {
                return kExitDone;
            }
        } else if (poll.outcome != Outcome::NoAnswer) {
            // Silence just means another round; other failures would not be cured by waiting and
            // end it at once.
            return context.FailExchange(poll, *server, "");
        }
    }
    // Tells two timeouts apart: no result was ever served, which points to the See password or to
    // a first scan still running, or only the old result kept coming, which points to the Run
    // password or a slow scan.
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
    "  --wait                  note the scan time of the result served before the Run (\"See\"),\n"
    "                          then ask for the result every second until one with another\n"
    "                          scan time is served; needs the See password too\n"
    "  --wait-timeout SECONDS  how long --wait waits in all (default 300; implies --wait);\n"
    "                          when it runs out the exit status is 2\n"
    "\n"
    "Needs the Run password.\n",
    &RunRun};

}  // namespace nodulex::ctl
