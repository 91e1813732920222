// The computers holding SMB sessions with this machine, as the kernel's TCP table shows them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace nodulex {

inline constexpr char kTcpTablePath[] = "/proc/net/tcp";

// The remote IPv4 addresses (network byte order, each once, in table order) of the established
// connections to local port 139 (NetBIOS session service) or 445 (SMB), from the text of
// /proc/net/tcp. Lines that do not parse are skipped.
std::vector<uint32_t> SessionClientAddresses(std::string_view tcpTable);

}  // namespace nodulex
