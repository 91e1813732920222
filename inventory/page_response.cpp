/*
 * Builds the text a CGI program hands to the web server, from a status, a type, an optional file
 * name and a page. ResponseText copies those strings as they are, so whoever fills a PageResponse
 * must have escaped its page already. PageText does that escaping for single values, and ErrorPage
 * uses it for its title and message.
 */
#include "inventory/page_response.h"

#include "common/html_escape.h"
#include "common/printable_text.h"
#include "common/result_model.h"

namespace nodulex::inventory {

namespace {

// The default also serves kStatusServerError, so a new status constant needs its own case here or
// it goes out with "Internal Server Error" behind its number.
std::string_view Reason(int status) {
    switch (status) {
        case kStatusOk:
            return "OK";
        case kStatusBadRequest:
            return "Bad Request";
        case kStatusNotFound:
            return "Not Found";
        case kStatusMethodNotAllowed:
            return "Method Not Allowed";
        case kStatusUriTooLong:
            return "URI Too Long";
        case kStatusUnavailable:
            return "Service Unavailable";
        default:
            return "Internal Server Error";
    }
}

constexpr char kHeaders[] =
    "Cache-Control: no-store\n"
    "X-Content-Type-Options: nosniff\n"
    "Referrer-Policy: no-referrer\n"
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'\n";
// The one method besides GET that the page answers.
constexpr char kAllowHeader[] = "Allow: GET, HEAD\n";

}  // namespace

std::string ResponseText(const PageResponse& response, bool headOnly) {
    std::string text = "Status: " + std::to_string(response.status) + " " +
                       std::string(Reason(response.status)) + "\n";
    text += "Content-Type: " + response.contentType + "\n";
    if (!response.attachment.empty()) {
        text += "Content-Disposition: attachment; filename=\"" + response.attachment + "\"\n";
    }
    text += kHeaders;
    if (response.status == kStatusMethodNotAllowed) {
        text += kAllowHeader;
    }
    // The blank line ends the headers; a header added after it would become part of the page.
    text += "\n";
    if (!headOnly) {
        text += response.page;
    }
    return text;
}

std::string PageText(std::string_view text) {
    std::string printable;
    // Escaping comes last, so that the entity references it makes do not pass through the two
    // conversions.
    AppendPrintable(printable, text);
    return EscapeHtml(ToUtf8(printable));
}

std::string ErrorPage(std::string_view title, std::string_view message) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           PageText(title) + "</title>\n</head>\n<body>\n<h1>" + PageText(title) +
           "</h1>\n<p id=\"error\">" + PageText(message) + "</p>\n</body>\n</html>\n";
}

}  // namespace nodulex::inventory
