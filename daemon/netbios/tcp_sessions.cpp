#include "daemon/netbios/tcp_sessions.h"

#include <algorithm>
#include <charconv>

namespace nodulex {

namespace {

constexpr uint16_t kSessionServicePort = 139;
constexpr uint16_t kSmbPort = 445;
constexpr unsigned kEstablished = 0x01;

// The next blank-separated field of `line`, consumed.
std::string_view NextField(std::string_view& line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

template <typename T>
bool ParseHex(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "02004D0A:01BD" (10.77.0.2, port 445): the address as the kernel stores it (network byte order
// read as a native number, so the value is the in_addr as it stands) and the port in host order.
bool ParseEndpoint(std::string_view text, uint32_t& address, uint16_t& port) {
    const auto colon = text.find(':');
    return colon != std::string_view::npos && ParseHex(text.substr(0, colon), address) &&
           ParseHex(text.substr(colon + 1), port);
}

}  // namespace

std::vector<uint32_t> SessionClientAddresses(std::string_view tcpTable) {
    std::vector<uint32_t> clients;
    while (!tcpTable.empty()) {
        const auto end = std::min(tcpTable.find('\n'), tcpTable.size());
        std::string_view line = tcpTable.substr(0, end);
        tcpTable.remove_prefix(std::min(end + 1, tcpTable.size()));
        NextField(line);  // "sl"
        uint32_t localAddress = 0;
        uint32_t remoteAddress = 0;
        uint16_t localPort = 0;
        uint16_t remotePort = 0;
        unsigned state = 0;
        if (!ParseEndpoint(NextField(line), localAddress, localPort) ||
            !ParseEndpoint(NextField(line), remoteAddress, remotePort) ||
            !ParseHex(NextField(line), state)) {
            continue;  // the header line, or one we cannot read
        }
        if (state == kEstablished && (localPort == kSessionServicePort || localPort == kSmbPort) &&
            std::find(clients.begin(), clients.end(), remoteAddress) == clients.end()) {
            clients.push_back(remoteAddress);
        }
    }
    return clients;
}

}  // namespace nodulex
