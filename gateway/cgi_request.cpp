/*
 * Reads a CGI request in stages: the environment is copied, its three variables are checked in
 * order, and the content length becomes a cap on how much of the body is read. DecimalValue does
 * the number reading for that cap, and the gateway's port parsing relies on it too.
 */
#include "gateway/cgi_request.h"

#include <algorithm>

#include "common/cgi_form.h"
#include "common/limits.h"

namespace nodulex {
namespace {

constexpr char kPostMethod[] = "POST";
constexpr char kFormContentType[] = "application/x-www-form-urlencoded";
constexpr long kDecimalCeiling = 1'000'000'000;  // far above every limit the values meet

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

CgiEnvironment ReadCgiEnvironment() {
    return {CgiVariable("REQUEST_METHOD"), CgiVariable("CONTENT_TYPE"),
            CgiVariable("CONTENT_LENGTH")};
}

std::string_view CheckCgiEnvironment(const CgiEnvironment& environment) {
    // An absent variable compares unequal to any string, so it gets the same message as a wrong
    // one.
    if (environment.requestMethod != kPostMethod) {
        return "NX_View can use POST only.";
    }
    if (environment.contentType != kFormContentType) {
        return "NX_View can only be used to decode form results.";
    }
    if (!environment.contentLength) {
        return "CONTENT_LENGTH is absent.";
    }
    return {};
}

long DecimalValue(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && IsSpace(text[at])) {
        ++at;
    }
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Clamping at each digit keeps the next multiplication within a 64-bit long: 99999999999
        // reaches 999999999, then stays at 1000000000.
        value = std::min(value * 10 + (text[at] - '0'), kDecimalCeiling);
    }
    return negative ? -value : value;
}

std::size_t RequestBodyLimit(std::string_view contentLength) {
    const long length = DecimalValue(contentLength);
    // The sign is tested before the cast, since -1 as std::size_t would be huge and yield the full
    // limit instead of 0.
    return length <= 0 ? 0 : std::min(static_cast<std::size_t>(length), kMaxRequestBody);
}

std::string ReadRequestBody(std::FILE* input, std::size_t limit) {
    std::string body;
    while (body.size() < limit) {
        const int c = std::getc(input);
        if (c == EOF || c == '\0') {
            break;
        }
        body += static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return body;
}

}  // namespace nodulex
