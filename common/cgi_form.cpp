/*
 * Reads CGI environment variables and converts form text both ways. SplitFormFields cuts the raw
 * text at "&" and "=" first and decodes each piece afterwards, so an encoded "%26" or "%3D" stays
 * inside its name or value. DecodeFormValue builds on the same byte decoder.
 */
#include "common/cgi_form.h"

#include <algorithm>
#include <cstdlib>

#include "common/readiness.h"

namespace nodulex {

namespace {

constexpr std::size_t kEscapeLength = 3;  // "%XX"
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<std::string> CgiVariable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

bool RunByWebServer() {
    return std::getenv("GATEWAY_INTERFACE") != nullptr || std::getenv("REQUEST_METHOD") != nullptr;
}

std::string DecodeFormBytes(std::string_view raw) {
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // The length test runs before either digit is read: "%4" at the end of the text needs 3
        // bytes, has 2, and is copied as it stands. "%41" gives 4 * 16 + 1 = 65, "A".
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + kEscapeLength <= raw.size() && HexDigitValue(raw[i + 1]) >= 0 &&
                   HexDigitValue(raw[i + 2]) >= 0) {
            c = static_cast<char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2]));
            i += kEscapeLength - 1;
        }
        value += c;
    }
    return value;
}

std::string DecodeFormValue(std::string_view raw) {
    std::string value = DecodeFormBytes(raw);
    // Without a NUL, find returns npos, and the minimum keeps the full length.
    value.resize(std::min(value.find('\0'), value.size()));
    return value;
}

std::string EncodeFormValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Where char is signed, byte 0xE9 would be negative and index outside the digit table; as
        // unsigned it gives 14 and 9, "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreserved(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0f];
        }
    }
    return out;
}

std::vector<FormField> SplitFormFields(std::string_view text) {
    std::vector<FormField> fields;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('&'), text.size());
        const std::string_view field = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (field.empty()) {
            continue;
        }
        const std::size_t equals = std::min(field.find('='), field.size());
        // Clamped because substr throws when it starts past the end, as equals + 1 would for a
        // field without "=".
        const std::string_view value = field.substr(std::min(equals + 1, field.size()));
        fields.push_back({DecodeFormBytes(field.substr(0, equals)), DecodeFormBytes(value)});
    }
    return fields;
}

}  // namespace nodulex
