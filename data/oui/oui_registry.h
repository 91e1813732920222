// Turns the IEEE MA-L registry (oui.txt of the ieee-data package) into the lines of "oui.lst".
// Header-only so that the generator and its tests share one copy.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/limits.h"

namespace nodulex::oui {

// Room for the name on a line of kOuiChunkLength characters: key, one space, name, '\n'.
inline constexpr std::size_t kNameRoom = kOuiChunkLength - kMacKeyLength - 2;
inline constexpr std::string_view kHexMarker = "(hex)";
inline constexpr std::string_view kPrefixPattern = "XX-XX-XX";
inline constexpr std::size_t kKeyHyphenAt = 4;  // the key groups digits as a MAC text: "xxxx-xx"

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// "00-22-72" -> "0022-72", or nothing when the text does not open with such a prefix.
inline std::optional<std::string> ConvertPrefix(std::string_view line) {
    if (line.size() < kPrefixPattern.size()) {
        return std::nullopt;
    }
    std::string key;
    for (std::size_t i = 0; i < kPrefixPattern.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool hyphen = kPrefixPattern[i] == '-';
        if (hyphen ? c != '-' : !std::isxdigit(c)) {
            return std::nullopt;
        }
        if (!hyphen) {
            key += static_cast<char>(std::tolower(c));
        }
        if (key.size() == kKeyHyphenAt) {
            key += '-';
        }
    }
    return key;
}

// Control characters (tabs, a stray CR) become spaces; surrounding spaces go.
inline std::string CleanName(std::string_view raw) {
    std::string name(raw);
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            c = ' ';
        }
    }
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// Cuts a name to `room` bytes without splitting a UTF-8 sequence.
inline std::string FitName(std::string name, std::size_t room) {
    if (name.size() <= room) {
        return name;
    }
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    name.resize(cut);
    return CleanName(name);
}

// "00-22-72   (hex)\t\tAmerican Micro-Fuel Device Corp.\r" -> "0022-72 American Micro-Fuel
// Device Corp." (no line end). Other lines of the registry, and entries without a name, give
// nothing: an entry with an empty name would show the same as no entry at all.
inline std::optional<std::string> ConvertRegistryLine(std::string_view line) {
    const auto key = ConvertPrefix(line);
    if (!key) {
        return std::nullopt;
    }
    std::size_t at = kPrefixPattern.size();
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
    if (line.substr(at, kHexMarker.size()) != kHexMarker) {
        return std::nullopt;
    }
    const std::string name = FitName(CleanName(line.substr(at + kHexMarker.size())), kNameRoom);
    if (name.empty()) {
        return std::nullopt;
    }
    return *key + ' ' + name;
}

// Orders by the key bytes as unsigned bytes, the order the lookup's binary search expects;
// stable, so entries that share a key keep their registry order.
inline void SortEntries(std::vector<std::string>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const std::string& a, const std::string& b) {
                         return std::memcmp(a.data(), b.data(), kMacKeyLength) < 0;
                     });
}

inline std::vector<std::string> ReadRegistry(std::istream& registry) {
    std::vector<std::string> entries;
    std::string line;
    while (std::getline(registry, line)) {
        if (auto entry = ConvertRegistryLine(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    SortEntries(entries);
    return entries;
}

// Writes the list beside its final place and renames it there, so that a failed run never
// leaves a half list where the programs look for one.
inline bool WriteListFile(const std::vector<std::string>& entries, const std::string& path) {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = true;
    for (const std::string& entry : entries) {
        written = written && std::fputs(entry.c_str(), file) >= 0 && std::fputc('\n', file) != EOF;
    }
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace nodulex::oui
