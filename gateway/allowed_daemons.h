// The daemons that the gateway may talk to. Without a list it connects to whatever address and
// port the form names; an administrator who lists daemons keeps the web server's host from
// being made to open connections anywhere else.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodulex {

// In the working directory, beside the program and its oui.lst.
inline constexpr char kAllowedDaemonsFile[] = "NX_View.allow";
// Far above any list of daemons an administrator writes; a longer file is not one.
inline constexpr std::size_t kMaxAllowedDaemonsBytes = 64 * 1024;

struct AllowedDaemon {
    uint32_t address;  // network byte order
    uint16_t port;     // host byte order
    bool operator==(const AllowedDaemon&) const = default;
};

// One entry a line, "ADDRESS:PORT" or "ADDRESS PORT": a dotted IPv4 address of four decimal
// parts and a port from 1 to 65535. "#" starts a comment; blank lines and the white space
// around an entry do not count. std::nullopt when any line is something else.
std::optional<std::vector<AllowedDaemon>> ParseAllowedDaemons(std::string_view text);

// Whether a request may connect to `server`, the address that the form's text resolved to and
// its port: yes when `listFile` does not exist; otherwise only when the list names both. A list
// that cannot be read, or does not parse, allows nothing.
bool DaemonAllowed(const std::string& listFile, const sockaddr_in& server);

}  // namespace nodulex
