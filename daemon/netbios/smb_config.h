// Who this workstation is, read from the machine's SMB configuration (smb.conf).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nodulex {

inline constexpr char kSmbConfigPath[] = "/etc/samba/smb.conf";
inline constexpr char kDefaultWorkgroup[] = "WORKGROUP";

// The [global] values the requester needs, as written (outer blanks removed); unset when the
// configuration does not name them.
struct SmbGlobals {
    std::optional<std::string> netbiosName;   // "netbios name"
    std::optional<std::string> workgroup;     // "workgroup"
    std::optional<std::string> otherDomains;  // "nodulex:other domains", our own parameter
};

// Reads smb.conf text: keys compare without regard to case and blanks, lines starting with ';'
// or '#' are comments, a line ending in a backslash goes on in the next one, and parameters
// before the first section count as global. A later value of a key replaces an earlier one.
SmbGlobals ParseSmbConfig(std::string_view text);

struct WorkstationInfo {
    std::string computerName;  // upper case, at most 15 characters
    std::string logonDomain;   // upper case, at most 15 characters
    std::string otherDomains;  // upper case; domain names separated by spaces
};

// The workstation as the configuration names it, with the defaults for what it leaves out:
// the host name's first label as computer name, "WORKGROUP" as logon domain.
WorkstationInfo WorkstationFromConfig(const SmbGlobals& globals, std::string_view hostName);

}  // namespace nodulex
