// Text put into an HTML page: element content and attribute values alike.
#pragma once

#include <string>
#include <string_view>

namespace nodulex {

// Replaces &, <, > and " by their entity references.
std::string EscapeHtml(std::string_view text);

}  // namespace nodulex
