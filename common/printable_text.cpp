/*
 * Rewrites text byte by byte so that it stays on one line: AppendPrintable leaves bytes from 0x80
 * up alone, so UTF-8 names survive, while QuotedForMessage escapes those too.
 */
#include "common/printable_text.h"

namespace nodulex {

namespace {

constexpr char kControlStandIn = '?';
constexpr std::size_t kMaxQuotedLength = 40;  // characters of a text quoted in a message
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void AppendPrintable(std::string& out, std::string_view text) {
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would compare below 0x20 and turn into '?'.
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f ? kControlStandIn : c;
    }
}

std::string QuotedForMessage(std::string_view text) {
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size() && i < kMaxQuotedLength; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            quoted += static_cast<char>(byte);
        } else {
            quoted += "\\x";
            // High digit first: a line feed, 0x0a, becomes \x0a.
            quoted += kHexDigits[byte >> 4];
            quoted += kHexDigits[byte & 0x0f];
        }
    }
    if (text.size() > kMaxQuotedLength) {
        quoted += "...";
    }
    return quoted + "\"";
}

}  // namespace nodulex
