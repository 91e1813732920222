// What the web server hands the gateway: three environment variables and the request body.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace nodulex {

struct CgiEnvironment {
    std::optional<std::string> requestMethod;  // REQUEST_METHOD
    std::optional<std::string> contentType;    // CONTENT_TYPE
    std::optional<std::string> contentLength;  // CONTENT_LENGTH
};

// The process's own environment.
CgiEnvironment ReadCgiEnvironment();

// The message of the first check that fails, or "" when the request can be handled: POST only,
// exactly the form content type (no parameters), and a content length present.
std::string_view CheckCgiEnvironment(const CgiEnvironment& environment);

// The decimal value at the start of `text`, as atoi reads it: leading white space, an optional
// sign, then digits; 0 when there are none. Saturates instead of overflowing.
long DecimalValue(std::string_view text);

// How many body characters to read for a CONTENT_LENGTH: its value, at most kMaxRequestBody;
// 0 for a value of 0 or less.
std::size_t RequestBodyLimit(std::string_view contentLength);

// Reads at most `limit` characters, as a line reader does: reading stops after a line feed
// (which is kept) and at the end of the input. The body is text, so a NUL byte ends it.
std::string ReadRequestBody(std::FILE* input, std::size_t limit);

}  // namespace nodulex
