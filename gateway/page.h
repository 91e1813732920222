// The frame of every page the gateway prints.
#pragma once

#include <string>
#include <string_view>

namespace nodulex {

// The CGI header and the page head, printed before any check so that every answer is a page.
inline constexpr char kPageHead[] =
    "Content-type:text/html\n\n<html>\n<head>\n<title>Nodulex</title>\n</head>\n<body>\n";

// The daemon cannot be reached, for "Run" or for "See".
inline constexpr char kConnectError[] = "Error in connect.";

// An error's one message line and the end of the page; nothing else follows it.
inline void AppendErrorEnd(std::string& page, std::string_view message) {
    page += message;
    page += "\n</body>\n</html>";
}

}  // namespace nodulex
