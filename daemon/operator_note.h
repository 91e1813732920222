// Lines for the operator that the console does not carry: they go to standard error (the
// journal under systemd), so that standard output keeps only the daemon's own messages.
#pragma once

#include <string_view>

namespace nodulex {

inline constexpr char kOperatorNotePrefix[] = "nodulexd: ";

// Writes "nodulexd: " + `text` + "\n" with one write, so that lines of several threads never
// run into each other. A line that cannot be written is dropped.
void WriteOperatorNote(std::string_view text);

}  // namespace nodulex
