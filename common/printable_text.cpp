/*
 * Makes text from elsewhere fit to show, without keeping any state between calls. AppendPrintable,
 * PrintableLines and QuotedForMessage judge one byte at a time and decode nothing. The others rest
 * on Utf8SequenceLength, which measures the sequence at the front of a view; the caller handles
 * that many bytes, strips them and asks again. PrintableUtf8 first makes the text valid with
 * ToUtf8 and only then looks for control characters.
 */
#include "common/printable_text.h"

#include <algorithm>

namespace nodulex {

namespace {

constexpr char kControlStandIn = '?';
constexpr std::size_t kMaxQuotedLength = 40;  // characters of a text quoted in a message
constexpr char kHexDigits[] = "0123456789abcdef";
// The C1 controls U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
constexpr unsigned char kC1Lead = 0xc2;
constexpr unsigned char kC1Last = 0x9f;

// Bytes from 0x80 up do not count as controls here, so UTF-8 sequences pass the byte-wise
// functions whole.
bool IsControlByte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

// Whether the valid UTF-8 sequence of `length` bytes at the start of `text` is a control
// character.
bool IsControlSequence(std::string_view text, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // U+0085 is C2 85 and so a control, while C2 A0 is not. The second byte needs no lower bound,
    // since a valid sequence has at least 0x80 there.
    return (length == 1 && IsControlByte(byte(0))) ||
           (length == 2 && byte(0) == kC1Lead && byte(1) <= kC1Last);
}

}  // namespace

void AppendPrintable(std::string& out, std::string_view text) {
    for (const char c : text) {
        out += IsControlByte(static_cast<unsigned char>(c)) ? kControlStandIn : c;
    }
}

std::string PrintableLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR stays only with an LF right behind it: "a\rb" becomes "a?b", and so does a CR that
        // ends the text.
        const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        out += lineEnd || !IsControlByte(static_cast<unsigned char>(c)) ? c : kControlStandIn;
    }
    return out;
}

std::string QuotedForMessage(std::string_view text) {
    std::string quoted = "\"";
    // The limit counts bytes of the input; an escaped byte takes four characters of the output.
    for (std::size_t i = 0; i < text.size() && i < kMaxQuotedLength; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            quoted += static_cast<char>(byte);
        } else {
            quoted += "\\x";
            quoted += kHexDigits[byte >> 4];
            quoted += kHexDigits[byte & 0x0f];
        }
    }
    if (text.size() > kMaxQuotedLength) {
        quoted += "...";
    }
    return quoted + "\"";
}

std::size_t Utf8SequenceLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) {
        return i < text.size() && (byte(i) & 0xc0) == 0x80;
    };
    const unsigned char first = byte(0);
    if (first < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, narrowed for some leads
    unsigned char high = 0xbf;
    // 80 to BF only continue a sequence, C0 and C1 could only start overlong forms, and F5 and up
    // lie beyond U+10FFFF: all of them end in the 0 below.
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        // E0 A0 80 is U+0800, the first character that needs three bytes; ED 9F BF is U+D7FF, the
        // last before the surrogates.
        low = first == 0xe0 ? 0xa0 : 0x80;
        high = first == 0xed ? 0x9f : 0xbf;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte range.
        low = first == 0xf0 ? 0x90 : 0x80;
        high = first == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    // The size is tested first, as byte(1) would otherwise read past the end of a text cut short.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(i)) {
            return 0;
        }
    }
    return length;
}

std::string ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length > 0) {
            out += text.substr(0, length);
            text.remove_prefix(length);
            continue;
        }
        const auto byte = static_cast<unsigned char>(text.front());
        // Only bytes from 0x80 up get here, so two bytes always suffice: E9 gives C0 | 3 = C3 and
        // 80 | 29 = A9.
        out += static_cast<char>(0xc0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3f));
        text.remove_prefix(1);
    }
    return out;
}

std::string PrintableUtf8(std::string_view text) {
    // Most texts are printable ASCII, which stays as it is: a long listing passes them at once.
    if (std::all_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x80 && !IsControlByte(byte);
        })) {
        return std::string(text);
    }
    // The conversion must come before the test for controls: a lone byte 9B becomes C2 9B and is
    // then found as a C1 control.
    const std::string utf8 = ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (std::string_view rest = utf8; !rest.empty();) {
        // Never 0, because ToUtf8 returns valid UTF-8, so the loop always moves on.
        const std::size_t length = Utf8SequenceLength(rest);
        if (IsControlSequence(rest, length)) {
            out += kControlStandIn;
        } else {
            out += rest.substr(0, length);
        }
        rest.remove_prefix(length);
    }
    return out;
}

bool IsPrintableUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0 || IsControlSequence(text, length)) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace nodulex
