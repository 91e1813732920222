// The CGI response of the inventory page: status, headers and the HTML page.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace nodulex::inventory {

inline constexpr int kStatusOk = 200;
inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusNotFound = 404;
inline constexpr int kStatusMethodNotAllowed = 405;
inline constexpr int kStatusUriTooLong = 414;
inline constexpr int kStatusServerError = 500;
inline constexpr int kStatusUnavailable = 503;

inline constexpr char kHtmlType[] = "text/html; charset=utf-8";

struct PageResponse {
    PageResponse() = default;
    PageResponse(int status_, std::string page_, std::string contentType_ = kHtmlType,
                 std::string attachment_ = {})
        : status(status_),
          page(std::move(page_)),
          contentType(std::move(contentType_)),
          attachment(std::move(attachment_)) {}

    int status = kStatusOk;
    std::string page;  // the whole HTML document, or the file
    std::string contentType = kHtmlType;
    // A file to save under this name (letters, digits, '-' and '.' only) rather than show.
    std::string attachment;
};

// The CGI header lines and, unless `headOnly`, the page. Every answer has its type (UTF-8 HTML
// unless it is a file),
// may not be kept by a browser or proxy (the inventory changes with every scan and is not for
// every reader), and allows no script, no frame and nothing loaded from elsewhere.
std::string ResponseText(const PageResponse& response, bool headOnly);

// `text` as the page shows it: control characters as '?', bytes that are no UTF-8 as the
// Latin-1 characters they would be, and &, <, > and " as entity references, so that a name
// from the network is shown as the text it is, in an element or in an attribute value.
std::string PageText(std::string_view text);

// A whole page that says what went wrong and nothing else.
std::string ErrorPage(std::string_view title, std::string_view message);

}  // namespace nodulex::inventory
