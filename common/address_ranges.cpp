/*
 * Turns typed address pairs into ranges of a settings record. Both adders check the slot count,
 * then the parsed pair, and write only after that, raising the count last. Ping ranges stay in
 * network byte order, while host ranges are stored in host byte order.
 */
#include "common/address_ranges.h"

#include <arpa/inet.h>

namespace nodulex {

// Shortened forms pass too, as inet_addr takes them: "10.1" gives 10.0.0.1.
std::optional<uint32_t> ParseDottedAddress(const std::string& text) {
    const in_addr_t address = inet_addr(text.c_str());
    if (address == INADDR_NONE) {
        return std::nullopt;
    }
    return address;
}

std::string DottedAddress(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

bool AddPingRange(ScanSettings& settings, const std::string& fromText, const std::string& toText) {
    if (settings.NumPing < 0 || settings.NumPing >= kMaxPingRanges) {
        return false;
    }
    const auto from = ParseDottedAddress(fromText);
    const auto to = ParseDottedAddress(toText);
    if (!from || !to || *from == 0 || ntohl(*from) > ntohl(*to)) {
        return false;
    }
    settings.PingStart[settings.NumPing] = *from;
    settings.PingStop[settings.NumPing] = *to;
    ++settings.NumPing;
    return true;
}

bool AddHostRange(ScanSettings& settings, int interfaceOrdinal, const std::string& fromText,
                  const std::string& toText) {
    if (interfaceOrdinal < 1 || interfaceOrdinal > kMaxInterfaces) {
        return false;
    }
    const int slot = interfaceOrdinal - 1;
    const int32_t count = settings.NumIPinterval[slot];
    if (count < 0 || count >= kMaxHostRanges) {
        return false;
    }
    const auto from = ParseDottedAddress(fromText);
    const auto to = ParseDottedAddress(toText);
    if (!from || !to) {
        return false;
    }
    const uint32_t start = ntohl(*from);
    const uint32_t stop = ntohl(*to);
    if (start == 0 || stop < start) {
        return false;
    }
    settings.HostInterval[slot].start[count] = start;
    settings.HostInterval[slot].stop[count] = stop;
    ++settings.NumIPinterval[slot];
    return true;
}

}  // namespace nodulex
