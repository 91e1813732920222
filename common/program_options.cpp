/*
 * Answers the standard options before a program starts its own work. TakeStandardOptions cuts off
 * the program's name, has ScanStandardOptions choose one action, and then either returns or hands
 * a finished text to PrintAndEnd, which ends the process. The scan only reports what it found, so
 * printing and exit status stay in one place.
 */
#include "common/program_options.h"

#include <cstdio>
#include <cstdlib>

#include "common/version.h"

namespace nodulex {

namespace {

constexpr std::string_view kOptionPrefix = "--";

[[noreturn]] void PrintAndEnd(std::FILE* stream, const std::string& text, int status) {
    // fputs does no formatting, so a '%' in a word from the command line is printed as it stands.
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    std::exit(status);
}

}  // namespace

bool IsHelpOption(std::string_view word) {
    return word == kHelpOption || word == kShortHelpOption;
}

bool IsVersionOption(std::string_view word) {
    return word == kVersionOption || word == kShortVersionOption;
}

StandardOptions ScanStandardOptions(std::span<const char* const> arguments) {
    StandardOptions options;
    for (const char* argument : arguments) {
        const std::string_view word = argument;
        // This test must come first: "--" also starts with kOptionPrefix and would otherwise count
        // as an unknown option.
        if (word == kOptionsEnd) {
            break;
        }
        if (IsHelpOption(word)) {
            options.action = StandardOptions::Action::kHelp;
        } else if (IsVersionOption(word)) {
            options.action = StandardOptions::Action::kVersion;
        } else if (word.starts_with(kOptionPrefix)) {
            options.action = StandardOptions::Action::kUnknownOption;
            options.unknown = word;
        } else {
            // Skips the break below, so in "5 --help" the scan passes over 5 and still finds the
            // option.
            continue;
        }
        break;
    }
    return options;
}

std::string VersionText(std::string_view program) {
    return std::string(program) + " (" + kPackageName + ") " + kPackageVersion + "\n";
}

std::string UsageErrorText(std::string_view program, std::string_view error,
                           std::string_view usage) {
    return std::string(program) + ": " + std::string(error) + "; " + std::string(usage) + "\n";
}

void TakeStandardOptions(int argc, const char* const* argv, const ProgramHelp& help) {
    const std::span<const char* const> all(argv, static_cast<std::size_t>(argc));
    // argc may be 0, and subspan(1) of an empty span is undefined.
    const StandardOptions options = ScanStandardOptions(all.empty() ? all : all.subspan(1));
    switch (options.action) {
        case StandardOptions::Action::kRun:
            return;
        case StandardOptions::Action::kHelp:
            // No break is needed after these calls, since PrintAndEnd does not return.
            PrintAndEnd(stdout, std::string(help.usage) + "\n" + help.text, EXIT_SUCCESS);
        case StandardOptions::Action::kVersion:
            PrintAndEnd(stdout, VersionText(help.name), EXIT_SUCCESS);
        case StandardOptions::Action::kUnknownOption:
            PrintAndEnd(
                stderr,
                UsageErrorText(help.name, "unknown option \"" + options.unknown + "\"", help.usage),
                kUsageExitCode);
    }
}

}  // namespace nodulex
