#include "daemon/network_line.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>

#include "common/limits.h"
#include "daemon/host_names.h"

namespace nodulex {
namespace {

// The loader limits the counts already; a record from anywhere else must not read past a table.
int Bounded(int32_t count, int tableSize) {
    return std::clamp(count, 0, tableSize);
}

void AppendNetworks(std::string& line, const ScanSettings& settings) {
    const int count = Bounded(settings.NumIPaddr, kMaxInterfaces);
    for (int i = 0; i < count; ++i) {
        const InterfaceAddress& entry = settings.AddrInfoIP[i];
        line += ' ';
        line += DottedAddress(entry.address & htonl(entry.netmask));
    }
}

void AppendPingRanges(std::string& line, const ScanSettings& settings) {
    const int count = Bounded(settings.NumPing, kMaxPingRanges);
    for (int i = 0; i < count; ++i) {
        line += ' ';
        line += DottedAddress(settings.PingStart[i]);
        line += '-';
        line += DottedAddress(settings.PingStop[i]);
    }
}

}  // namespace

std::string BuildNetworkLine(const ScanSettings& settings, bool withDomain,
                             const std::string& logonDomain, const std::string& computerName) {
    std::string line = "Network(s) -";
    AppendNetworks(line, settings);
    AppendPingRanges(line, settings);
    if (withDomain) {
        // The requester's names are zero-terminated texts; nothing after a NUL belongs to them.
        line += "     Domain - ";
        line += std::string_view(logonDomain.c_str());
        line += "     Computer - ";
        line += std::string_view(computerName.c_str());
    }
    if (line.size() > kNetworkLineSize - 1) {
        line.resize(kNetworkLineSize - 1);
    }
    return line;
}

}  // namespace nodulex
