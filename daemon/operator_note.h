// What the daemon tells its operator beside the console's fixed messages: one line each on
// standard error (the journal under systemd), since standard output carries only the console.
#pragma once

#include <string_view>

namespace nodulex {

inline constexpr char kDaemonName[] = "nodulexd";

// Writes "nodulexd: LINE\n" to standard error in one write, so that lines of several threads
// never run into each other.
void NoteToOperator(std::string_view line);

}  // namespace nodulex
