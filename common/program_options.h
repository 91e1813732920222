// The options that every program answers the same way: "--help" and "--version" (or "-h" and
// "-V") print and end with status 0; any other word starting with "--" is a usage error, told in
// one line on standard error, with status kUsageExitCode. A lone "--" ends the options. Other
// words, those with one dash included (a port of -1, Qt's -platform), are the program's own
// arguments and are left alone.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nodulex {

inline constexpr char kHelpOption[] = "--help";
inline constexpr char kVersionOption[] = "--version";
inline constexpr char kShortHelpOption[] = "-h";
inline constexpr char kShortVersionOption[] = "-V";
inline constexpr char kOptionsEnd[] = "--";
inline constexpr int kUsageExitCode = 1;  // a command line the program does not understand

// What a program prints for "--help": its name, its one-line synopsis ("usage: NAME ...") and
// the lines after it, each ended by "\n".
struct ProgramHelp {
    const char* name;
    const char* usage;
    const char* text;
};

struct StandardOptions {
    enum class Action { kRun, kHelp, kVersion, kUnknownOption };
    Action action = Action::kRun;
    std::string unknown;  // kUnknownOption: the word, as given
};

// "--help" or "-h"; "--version" or "-V".
bool IsHelpOption(std::string_view word);
bool IsVersionOption(std::string_view word);

// Looks at `arguments` (without the program's name) in order, up to a lone "--"; the first
// option found decides.
StandardOptions ScanStandardOptions(std::span<const char* const> arguments);

// "NAME (Nodulex) VERSION\n".
std::string VersionText(std::string_view program);
// "NAME: ERROR; USAGE\n": the one line of a usage error.
std::string UsageErrorText(std::string_view program, std::string_view error,
                           std::string_view usage);

// Handles the options of `argv` as above before anything else runs: prints and ends the
// process for "--help", "--version" and an unknown option; returns otherwise.
void TakeStandardOptions(int argc, const char* const* argv, const ProgramHelp& help);

}  // namespace nodulex
