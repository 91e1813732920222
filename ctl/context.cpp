#include "ctl/context.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/own_file.h"
#include "common/server_address.h"
#include "common/services.h"

namespace nodulex::ctl {

namespace {

constexpr int kMillisecondsPerSecond = 1000;
// The largest settings file or profile read: real ones have a few kilobytes.
constexpr std::size_t kMaxInputBytes = 1 << 20;

}  // namespace

std::optional<Server> Context::ServerAt(const std::optional<uint16_t>& given, const char* service,
                                        uint16_t fallback) {
    const std::optional<sockaddr_in> resolved = ResolveServerAddress(options_.host);
    if (!resolved) {
        Fail(kExitNoConnection, "cannot resolve " + options_.host);
        return std::nullopt;
    }
    Server server;
    server.address = *resolved;
    server.address.sin_family = AF_INET;
    // A port given in the options wins, then the machine's services entry, then `fallback`: with
    // no configPort and no entry, ConfigServer ends at 7650. The value is in host byte order until
    // htons.
    const uint16_t port = given ? *given : LookUpService(service, "tcp").value_or(fallback);
    server.address.sin_port = htons(port);
    server.timeoutMs = options_.timeoutSeconds * kMillisecondsPerSecond;
    return server;
}

std::optional<Server> Context::ConfigServer() {
    return ServerAt(options_.configPort, kConfigService, kDefaultConfigPort);
}

std::optional<Server> Context::ViewServer() {
    return ServerAt(options_.viewPort, kViewService, kDefaultViewPort);
}

std::optional<std::string> Context::Password(std::string_view word, Prompting prompting) {
    std::string problem;
    std::optional<std::string> password =
        ObtainPassword(word, options_.passwordFile, prompting, problem);
    if (!password) {
        Fail(kExitUsage, problem);
    }
    return password;
}

// Drops `problem`, so the caller alone decides whether a missing password matters.
std::optional<std::string> Context::QuietPassword(std::string_view word) {
    std::string problem;
    return ObtainPassword(word, options_.passwordFile, Prompting::NotAllowed, problem);
}

int Context::Fail(int status, const std::string& message) const {
    Note(message);
    return status;
}

void Context::Note(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

// The outcome picks the exit status; a failed connection and a time limit share kExitNoConnection.
// Done prints nothing. For NoAnswer the caller's `refused` replaces exchange.detail, because a
// silent close means something different for each request.
int Context::FailExchange(const Exchange& exchange, const Server& server,
                          const std::string& refused) const {
    const std::string where = "the daemon at " + Describe(server);
    switch (exchange.outcome) {
        case Outcome::Done:
            return kExitDone;
        case Outcome::NoConnection:
            return Fail(kExitNoConnection,
                        "cannot connect to " + Describe(server) + ": " + exchange.detail);
        case Outcome::TimedOut:
            return Fail(kExitNoConnection, where + " timed out: " + exchange.detail);
        case Outcome::NoAnswer:
            return Fail(kExitNoAnswer,
                        where + " closed the connection without answering: " + refused);
        case Outcome::Broken:
            return Fail(kExitMalformed, where + " sent a malformed answer: " + exchange.detail);
    }
    return kExitMalformed;
}

std::optional<std::string> ReadInput(const std::string& name, std::string& problem) {
    const bool standardInput = name == "-";
    const int fd = standardInput ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot read " + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> text =
        ReadWholeFile(fd, name, kMaxInputBytes, "settings file", problem);
    if (!standardInput) {
        close(fd);
    }
    return text;
}

// The flush brings out a write error, such as a full disk, that fwrite alone can leave hidden in
// the buffer.
bool WriteOutput(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace nodulex::ctl
