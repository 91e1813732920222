// The readable form of the settings record: one setting a line, for people and scripts
// (docs/settings-text.md). nodulexctl prints it, reads it back and checks it; printing a record
// and reading the text back gives the same profile.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/scan_settings.h"

namespace nodulex {

// The names of the list lines; the scalar settings go by their profile key names.
inline constexpr char kInterfaceLine[] = "interface";
inline constexpr char kPingLine[] = "ping";
inline constexpr char kNetbiosInterfacesLine[] = "netbios-interfaces";

// One refused line (or `set` argument).
struct SettingsTextError {
    std::size_t line = 0;  // counted from 1, blank and comment lines included
    std::string setting;   // the setting as the line names it; empty when it names none
    std::string reason;    // what is wrong, for the operator
};

// One line for the operator: "FILE line 7: ArpTO: ...". `source` names the text.
std::string DescribeSettingsTextError(const std::string& source, const SettingsTextError& error);

// The record as readable text, every setting on a line of its own. List entries beyond their
// counts are not part of the settings and are not shown.
std::string FormatSettingsText(const ScanSettings& settings);

// Reads a whole readable text into a record that starts from the defaults (a setting that no
// line names keeps its default). Every refused line is reported, in line order; the record
// comes back only when there is none.
std::optional<ScanSettings> ParseSettingsText(std::string_view text,
                                              std::vector<SettingsTextError>& errors);

// Applies "NAME=VALUE" assignments to a record, as `nodulexctl set` does: scalars take the new
// value; the first "interface=" or "ping=" replaces that whole list (an empty value just clears
// it), later ones add to it; "netbios-interfaces=" replaces the adapter choice. `line` of an
// error is the assignment's position, from 1. False, with the record unchanged, on any error.
bool ApplySettingAssignments(ScanSettings& settings, std::span<const std::string> assignments,
                             std::vector<SettingsTextError>& errors);

// Whether any line of the text is neither blank nor a comment: a text without one would give
// every default, no interface among them, more likely a failed get than what was meant.
bool HoldsASettingLine(std::string_view text);

// True when the text is a profile ("[Nodulex]" and hex values) rather than the readable form:
// its first line that is neither blank nor a comment opens a section.
bool LooksLikeProfile(std::string_view text);

}  // namespace nodulex
