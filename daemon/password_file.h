// The daemon's password file: read at start, with notes to the operator about what is missing.
// The reader itself is shared with nodulexctl (common/password_file.h).
#pragma once

#include <string>
#include <vector>

#include "common/password_file.h"

namespace nodulex {

// What the operator is told at start: which commands refuse every request for want of a
// password (all of them when the file could not be read), and a file that others can read.
std::vector<std::string> PasswordFileNotes(const PasswordFile& file);
// Start-up's step: reads the file and writes its notes to standard error.
Passwords LoadPasswordFile(const std::string& fileName = kPasswordFile);

}  // namespace nodulex
