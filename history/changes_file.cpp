/*
 * Turns changes into tab-separated lines and such a line back into a change. Both directions take
 * the columns after the kind from Fields, so its order is the file's order and they cannot drift
 * apart.
 */
#include "history/changes_file.h"

#include <array>

#include "common/printable_text.h"

namespace nodulex::history {

namespace {

constexpr char kFieldSeparator = '\t';
constexpr char kLineEnd = '\n';

// The text fields of a change after its kind, in the file's order.
std::array<std::string*, kChangeFieldCount - 1> Fields(Change& c) {
    // The pointers lead into `c` and are valid only as long as it lives.
    return {&c.mac,    &c.ip,    &c.netbiosName,    &c.hostName,   &c.vendor,
            &c.oldMac, &c.oldIp, &c.oldNetbiosName, &c.oldHostName};
}

}  // namespace

std::string ChangesFileText(const std::vector<Change>& changes) {
    std::string text;
    // A copy, because Fields needs a change it may modify.
    for (Change c : changes) {
        text += ChangeKindName(c.kind);
        for (const std::string* field : Fields(c)) {
            text += kFieldSeparator;
            AppendPrintable(text, *field);
        }
        text += kLineEnd;
    }
    return text;
}

std::optional<Change> ParseChangeLine(std::string_view line) {
    std::vector<std::string_view> parts;
    // Empty fields count: nine tabs give ten parts, even with nothing between them.
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find(kFieldSeparator, at);
        parts.push_back(line.substr(at, tab == std::string_view::npos ? tab : tab - at));
        if (tab == std::string_view::npos) {
            break;
        }
        at = tab + 1;
    }
    if (parts.size() != kChangeFieldCount) {
        return std::nullopt;
    }
    const std::optional<ChangeKind> kind = ChangeKindFromName(parts[0]);
    if (!kind) {
        return std::nullopt;
    }
    Change change;
    change.kind = *kind;
    const auto fields = Fields(change);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        *fields[i] = std::string(parts[i + 1]);
    }
    // The identity has no column; it is rebuilt by the rule of IdentityOf.
    change.identity = change.mac.empty() ? change.ip : change.mac;
    return change;
}

}  // namespace nodulex::history
