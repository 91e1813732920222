// What the daemon has to tell its operator beyond the console's fixed messages goes to standard
// error, one line each, so that standard output carries those messages only.
#pragma once

#include <string_view>

namespace nodulex {

// Writes "nodulexd: ", `text` (control characters shown as '?') and a line end, in one write.
void TellOperator(std::string_view text);

}  // namespace nodulex
