#include "ctl/passwords.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/limits.h"
#include "common/password_file.h"
#include "common/wire.h"
#include "ctl/local_install.h"

namespace nodulex::ctl {

namespace {

// Characters read from the terminal before a line is given up as no password.
constexpr std::size_t kMaxTypedLength = 256;

// `field` is a pointer to member: it names a string of Passwords without an object, and
// ObtainPassword applies it to the file it has read.
struct Line {
    const char* word;
    std::string Passwords::*field;
    int number;  // its line in the password file
};

constexpr Line kLines[] = {{kCommandPut, &Passwords::put, 1},
                           {kCommandGet, &Passwords::get, 2},
                           {kCommandRun, &Passwords::run, 3},
                           {kCommandSee, &Passwords::see, 4}};

const Line* LineOf(std::string_view word) {
    for (const Line& line : kLines) {
        if (word == line.word) {
            return &line;
        }
    }
    return nullptr;
}

// The terminal's settings while a prompt has its echo off, for a signal that ends the program
// meanwhile: the operator's terminal must not stay silent.
termios savedTerminal{};

// Raises the signal again with its default action, so that the parent process sees the program
// ended by that signal and not by a normal exit.
extern "C" void RestoreTerminalAndEnd(int signal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// One line typed on the terminal with its echo off; std::nullopt at the end of the input.
std::optional<std::string> Prompt(std::string_view word) {
    std::fprintf(stderr, "%.*s password: ", static_cast<int>(word.size()), word.data());
    std::fflush(stderr);
    // savedTerminal has to be filled before the handlers are installed, and they before the echo
    // goes off; in another order a signal could restore settings never read or leave the terminal
    // silent.
    const bool echoOff = tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
    if (echoOff) {
        for (const int signal : kEndingSignals) {
            std::signal(signal, RestoreTerminalAndEnd);
        }
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string typed;
    bool ended = false;
    for (char c = 0;;) {
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got <= 0) {
            // The end of the input after some characters still yields them as a line; only with
            // nothing typed is it no answer. Enter alone gives an empty string, which Checked
            // refuses.
            ended = typed.empty();
            break;
        }
        if (c == '\n') {
            break;
        }
        if (typed.size() < kMaxTypedLength) {
            typed += c;
        }
    }
    if (echoOff) {
        // The start in reverse: the echo comes back first, then the handlers go, so no signal
        // finds the terminal silent and unattended.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        for (const int signal : kEndingSignals) {
            std::signal(signal, SIG_DFL);
        }
    }
    std::fputc('\n', stderr);
    if (ended) {
        return std::nullopt;
    }
    if (!typed.empty() && typed.back() == '\r') {
        typed.pop_back();
    }
    return typed;
}

// A password that the daemon can match: not empty (an empty one matches nothing) and not longer
// than the daemon holds.
std::optional<std::string> Checked(std::string password, const std::string& where,
                                   std::string& problem) {
    if (password.empty()) {
        problem = where + " is empty; the daemon refuses every request without a password";
        return std::nullopt;
    }
    if (password.size() > kMaxPassword) {
        problem = where + " is longer than " + std::to_string(kMaxPassword) +
                  " characters, more than the daemon compares";
        return std::nullopt;
    }
    return password;
}

}  // namespace

// "Get" gives NODULEX_GET_PASSWORD. Only a to z are changed, by arithmetic and not by toupper, so
// the locale plays no part.
std::string PasswordVariable(std::string_view word) {
    std::string name = "NODULEX_";
    for (const char c : word) {
        name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return name + "_PASSWORD";
}

std::optional<std::string> ObtainPassword(std::string_view word,
                                          const std::optional<std::string>& passwordFile,
                                          Prompting prompting, std::string& problem) {
    const Line* line = LineOf(word);
    if (line == nullptr) {
        problem = "no password belongs to " + std::string(word);
        return std::nullopt;
    }
    const auto fromFile = [&](const std::string& name,
                              const std::string& namedBy) -> std::optional<std::string> {
        const PasswordFile file = ReadPasswordFile(name);
        if (!file.problem.empty()) {
            problem = "cannot read " + name + " (" + file.problem + ")" + namedBy;
            return std::nullopt;
        }
        return Checked(file.passwords.*line->field,
                       "the " + std::string(word) + " password (line " +
                           std::to_string(line->number) + " of " + name + ")",
                       problem);
    };
    if (passwordFile) {
        return fromFile(*passwordFile, "");
    }
    if (const std::optional<std::string> named = FromEnvironment(kPasswordFileVariable)) {
        return fromFile(*named, std::string(", which ") + kPasswordFileVariable + " names");
    }
    const std::string variable = PasswordVariable(word);
    if (const char* value = std::getenv(variable.c_str())) {
        return Checked(value, variable, problem);
    }
    if (const std::optional<std::string> local = LocalFile(kPasswordFile)) {
        return fromFile(*local, "");
    }
    if (prompting == Prompting::Allowed && isatty(STDIN_FILENO) == 1) {
        if (std::optional<std::string> typed = Prompt(word)) {
            return Checked(std::move(*typed), "the " + std::string(word) + " password typed",
                           problem);
        }
    }
    problem = "no " + std::string(word) + " password (no readable " + LocalPlaces(kPasswordFile) +
              "): give --password-file FILE, set " + kPasswordFileVariable + " or " + variable +
              ", or run on a terminal to type it";
    return std::nullopt;
}

}  // namespace nodulex::ctl
