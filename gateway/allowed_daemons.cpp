#include "gateway/allowed_daemons.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nodulex {
namespace {

constexpr std::string_view kBlank = " \t\r";
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned long kMaxPort = 65535;

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::optional<uint16_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > kMaxPortDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long port = std::stoul(std::string(text));
    if (port == 0 || port > kMaxPort) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(port);
}

std::optional<AllowedDaemon> ParseEntry(std::string_view entry) {
    std::size_t split = entry.find(':');
    std::size_t portStart = split + 1;
    if (split == std::string_view::npos) {
        split = entry.find_first_of(kBlank);
        portStart = entry.find_first_not_of(kBlank, split);
    }
    if (split == std::string_view::npos || portStart == std::string_view::npos) {
        return std::nullopt;
    }
    // inet_pton takes exactly four decimal parts, none of the shorter forms inet_addr allows.
    in_addr address{};
    const std::string addressText(entry.substr(0, split));
    const auto port = ParsePort(entry.substr(portStart));
    if (inet_pton(AF_INET, addressText.c_str(), &address) != 1 || !port) {
        return std::nullopt;
    }
    return AllowedDaemon{address.s_addr, *port};
}

// The whole file, or std::nullopt when it cannot be read or is too long to be a list.
std::optional<std::string> ReadList(int file) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxAllowedDaemonsBytes) {
            return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::vector<AllowedDaemon>> ParseAllowedDaemons(std::string_view text) {
    std::vector<AllowedDaemon> daemons;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        const auto daemon = ParseEntry(line);
        if (!daemon) {
            return std::nullopt;
        }
        daemons.push_back(*daemon);
    }
    return daemons;
}

bool DaemonAllowed(const std::string& listFile, const sockaddr_in& server) {
    // Only a name that is not there at all means "no list": a link that leads nowhere is a
    // list that cannot be read.
    struct stat status {};
    if (lstat(listFile.c_str(), &status) != 0) {
        return errno == ENOENT;
    }
    // Without O_NONBLOCK a FIFO of that name would hold the request until someone writes to it.
    const int file = open(listFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    struct stat opened {};
    const bool regular = fstat(file, &opened) == 0 && S_ISREG(opened.st_mode);
    const auto text = regular ? ReadList(file) : std::nullopt;
    close(file);
    const auto daemons = text ? ParseAllowedDaemons(*text) : std::nullopt;
    if (!daemons) {
        return false;
    }
    const AllowedDaemon wanted{server.sin_addr.s_addr, ntohs(server.sin_port)};
    return std::find(daemons->begin(), daemons->end(), wanted) != daemons->end();
}

}  // namespace nodulex
