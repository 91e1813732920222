/*
 * Escapes text in one pass over the input, so the ampersands it writes are not escaped again.
 * Apostrophes pass through unchanged, which means attribute values must be enclosed in double
 * quotes.
 */
#include "common/html_escape.h"

namespace nodulex {

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

}  // namespace nodulex
