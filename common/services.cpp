/*
 * Finds the port of a named service, first in a local services file and then in the system
 * database. LookUpService reads the whole local file and hands its text to FindServiceInText,
 * which checks each port with ParsePortNumber. A missing file, or one without a usable entry for
 * the name and protocol, leads on to SystemService.
 */
#include "common/services.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace nodulex {

namespace {

constexpr unsigned long kMaxPort = 65535;
constexpr std::size_t kMaxPortDigits = 5;
constexpr std::size_t kServiceBufferSize = 1024;  // getservbyname_r's strings; grown on ERANGE
constexpr std::size_t kMaxServiceBufferSize = 1 << 20;

// Starts with a small buffer and doubles it while getservbyname_r answers ERANGE, up to
// kMaxServiceBufferSize; an ERANGE at that size ends as not found.
std::optional<uint16_t> SystemService(const std::string& name, const std::string& protocol) {
    std::vector<char> strings(kServiceBufferSize);
    for (;;) {
        servent entry{};
        servent* found = nullptr;
        const int result = getservbyname_r(name.c_str(), protocol.c_str(), &entry, strings.data(),
                                           strings.size(), &found);
        if (result == ERANGE && strings.size() < kMaxServiceBufferSize) {
            strings.resize(strings.size() * 2);
            continue;
        }
        if (result != 0 || found == nullptr) {
            return std::nullopt;
        }
        // The entry holds the port in network byte order inside an int, so it is narrowed to 16
        // bits before ntohs.
        const uint16_t port = ntohs(static_cast<uint16_t>(found->s_port));
        if (port == 0) {
            return std::nullopt;
        }
        return port;
    }
}

}  // namespace

std::optional<uint16_t> ParsePortNumber(std::string_view text) {
    // Five digits give at most 99999, so the sum below cannot overflow; the range check then
    // refuses 65536 and up.
    if (text.empty() || text.size() > kMaxPortDigits) {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > kMaxPort) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::optional<uint16_t> FindServiceInText(const std::string& text, const std::string& name,
                                          const std::string& protocol) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string service;
        std::string portAndProtocol;
        if (!(words >> service >> portAndProtocol)) {
            continue;
        }
        const std::size_t slash = portAndProtocol.find('/');
        if (slash == std::string::npos || portAndProtocol.substr(slash + 1) != protocol) {
            continue;
        }
        const auto port = ParsePortNumber(portAndProtocol.substr(0, slash));
        // A matching line with a bad port is passed over, and a later line may still name the
        // service.
        if (!port) {
            continue;
        }
        // The words left after the port are aliases; they are read only when the service's own
        // name did not match.
        bool named = service == name;
        for (std::string alias; !named && words >> alias;) {
            named = alias == name;
        }
        if (named) {
            return port;
        }
    }
    return std::nullopt;
}

std::optional<uint16_t> LookUpService(const std::string& name, const std::string& protocol,
                                      const std::string& localFile) {
    std::ifstream file(localFile, std::ios::binary);
    if (file) {
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        if (const auto port = FindServiceInText(text, name, protocol)) {
            return port;
        }
    }
    return SystemService(name, protocol);
}

}  // namespace nodulex
