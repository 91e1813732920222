/*
 * Reads the global settings from smb.conf-style text and derives the workstation's names from
 * them. ParseSmbConfig joins continued lines, follows the section headers and keeps three known
 * keys; WorkstationFromConfig then fills in defaults and converts to upper case.
 */
#include "daemon/netbios/smb_config.h"

#include <vector>

#include "common/limits.h"
#include "daemon/netbios/ascii_text.h"

namespace nodulex {

namespace {

// The carriage return is included so that CRLF line ends are trimmed away too.
constexpr char kBlanks[] = " \t\r";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// "Netbios Name" and "netbiosname" are the same key.
std::string KeyOf(std::string_view text) {
    std::string key;
    for (char c : text) {
        if (c != ' ' && c != '\t') {
            key += AsciiLower(c);
        }
    }
    return key;
}

// The logical lines: continuation lines joined, line ends dropped.
std::vector<std::string> LogicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string pending;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // For a blank line the search gives npos, and npos + 1 wraps to 0, which leaves an empty
        // line.
        line = line.substr(0, line.find_last_not_of(kBlanks) + 1);
        // Trailing blanks are already gone, so a backslash followed by spaces still continues the
        // line.
        if (!line.empty() && line.back() == '\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        pending += line;
        lines.push_back(std::move(pending));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // gathered.
        pending.clear();
    }
    // Text that ends in a continuation still yields its last line.
    if (!pending.empty()) {
        lines.push_back(std::move(pending));
    }
    return lines;
}

// A repeated key overwrites the earlier value. An empty value is stored as well, and
// WorkstationFromConfig treats it like a missing one for the computer name and the workgroup.
void TakeGlobal(SmbGlobals& globals, const std::string& key, std::string_view value) {
    if (key == "netbiosname") {
        globals.netbiosName = std::string(value);
    } else if (key == "workgroup") {
        globals.workgroup = std::string(value);
    } else if (key == "nodulex:otherdomains") {
        globals.otherDomains = std::string(value);
    }
}

std::string UpperName(std::string_view text, std::size_t maxLength) {
    return AsciiUpper(text.substr(0, maxLength));
}

}  // namespace

SmbGlobals ParseSmbConfig(std::string_view text) {
    SmbGlobals globals;
    // Settings before the first section header count as global.
    bool inGlobal = true;
    for (const std::string& physical : LogicalLines(text)) {
        const std::string_view line = Trim(physical);
        // Tested on the joined line, so a comment ending in a backslash takes the next line with
        // it.
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            const auto close = line.find(']');
            // For "[global]" the bracket is at 7, so 6 characters are taken; without a closing
            // bracket the rest of the line is the name.
            const std::string_view name =
                line.substr(1, close == line.npos ? line.npos : close - 1);
            inGlobal = KeyOf(Trim(name)) == "global";
            continue;
        }
        const auto equals = line.find('=');
        if (inGlobal && equals != std::string_view::npos) {
            // Only the first equals sign splits, so a value may contain more of them.
            TakeGlobal(globals, KeyOf(line.substr(0, equals)), Trim(line.substr(equals + 1)));
        }
    }
    return globals;
}

WorkstationInfo WorkstationFromConfig(const SmbGlobals& globals, std::string_view hostName) {
    WorkstationInfo info;
    // Without a configured name the host name up to its first dot serves: "pc7.lan" gives "PC7".
    const std::string_view computer = globals.netbiosName && !globals.netbiosName->empty()
                                          ? std::string_view(*globals.netbiosName)
                                          : hostName.substr(0, hostName.find('.'));
    info.computerName = UpperName(computer, kMaxComputerNameLength);
    const std::string_view domain = globals.workgroup && !globals.workgroup->empty()
                                        ? std::string_view(*globals.workgroup)
                                        : std::string_view(kDefaultWorkgroup);
    info.logonDomain = UpperName(domain, kMaxComputerNameLength);
    // This is not cut to the length of a computer name, unlike the two fields above.
    info.otherDomains = UpperName(globals.otherDomains.value_or(""), std::string::npos);
    return info;
}

}  // namespace nodulex
