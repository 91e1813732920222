// Turns the IEEE registries of 28- and 36-bit blocks (mam.txt and oui36.txt of the ieee-data
// package, and the older 36-bit iab.txt) into the lines of "oui-blocks.lst".
// Header-only so that the generator and its tests share one copy.
#pragma once

#include <algorithm>
#include <cctype>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "data/oui/oui_registry.h"

namespace nodulex::oui {

inline constexpr std::string_view kBase16Marker = "(base 16)";
inline constexpr std::size_t kRangeDigits = 6;  // a range bound: the three bytes after the prefix
inline constexpr std::size_t kMediumBlockDigits = 1;  // 28 bits: the prefix and one digit
inline constexpr std::size_t kSmallBlockDigits = 3;   // 36 bits: the prefix and three digits

inline bool AllOf(std::string_view text, char digit) {
    return std::all_of(text.begin(), text.end(), [digit](char c) { return c == digit; });
}

// "B00000-BFFFFF" -> "b", "F2F000-F2FFFF" -> "f2f": the digits every address of the range
// shares, when the range is one whole 28- or 36-bit block.
inline std::optional<std::string> BlockDigits(std::string_view range) {
    if (range.size() < 2 * kRangeDigits + 1 || range[kRangeDigits] != '-') {
        return std::nullopt;
    }
    std::string start(range.substr(0, kRangeDigits));
    std::string end(range.substr(kRangeDigits + 1, kRangeDigits));
    for (std::string* bound : {&start, &end}) {
        for (char& c : *bound) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    for (const std::size_t digits : {kMediumBlockDigits, kSmallBlockDigits}) {
        if (start.compare(0, digits, end, 0, digits) == 0 &&
            AllOf(std::string_view(start).substr(digits), '0') &&
            AllOf(std::string_view(end).substr(digits), 'f')) {
            return start.substr(0, digits);
        }
    }
    return std::nullopt;
}

// "XXXXXX-XXXXXX   (base 16)\t\tName" -> the block digits of its range; nothing for other lines.
inline std::optional<std::string> RangeLineDigits(std::string_view line) {
    const auto digits = BlockDigits(line);
    if (!digits) {
        return std::nullopt;
    }
    std::size_t at = 2 * kRangeDigits + 1;
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
    if (line.substr(at, kBase16Marker.size()) != kBase16Marker) {
        return std::nullopt;
    }
    return digits;
}

// The prefix's entry "2085-93 IOG Products LLC" and the block digits "b" ->
// "2085-93b IOG Products LLC"; with "f2f", "70b3-d5f2-f ...": the key is how the MAC texts of
// the block begin.
inline std::string BlockEntry(std::string_view prefixEntry, std::string_view digits) {
    std::string key(prefixEntry.substr(0, kMacKeyLength));
    key += digits.substr(0, kMediumBlockDigits);
    if (digits.size() == kSmallBlockDigits) {
        key += digits.substr(kMediumBlockDigits, 1);
        key += '-';
        key += digits.substr(kMediumBlockDigits + 1);
    }
    // Room on a line of kOuiChunkLength characters: key, one space, name, '\n'.
    const std::size_t room = kOuiChunkLength - key.size() - 2;
    return key + ' ' + FitName(std::string(prefixEntry.substr(kMacKeyLength + 1)), room);
}

// Each block of the registries is a "(hex)" line with the 24-bit prefix and the owner,
// followed at once by a "(base 16)" line with the block's range.
inline std::vector<std::string> ReadBlockRegistry(std::istream& registry) {
    std::vector<std::string> entries;
    std::optional<std::string> previous;
    std::string line;
    while (std::getline(registry, line)) {
        if (previous) {
            if (const auto digits = RangeLineDigits(line)) {
                std::string entry = BlockEntry(*previous, *digits);
                // A name cut down to nothing would hide the prefix's maker behind an empty one.
                if (entry.size() > entry.find(' ') + 1) {
                    entries.push_back(std::move(entry));
                }
            }
        }
        previous = ConvertRegistryLine(line);
    }
    return entries;
}

// Orders by key (the text before the first space) as unsigned bytes; stable, so of a key given
// twice the first one stays first, the one the programs keep.
inline void SortBlockEntries(std::vector<std::string>& entries) {
    const auto key = [](const std::string& entry) {
        return std::string_view(entry).substr(0, entry.find(' '));
    };
    std::stable_sort(
        entries.begin(), entries.end(),
        [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

}  // namespace nodulex::oui
