// The four port passwords from "Nodulex.pwd": "Put", "Get", "Run", "See", one per line. The
// daemon reads its own file at start; nodulexctl reads a file in the same layout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nodulex {

inline constexpr char kPasswordFile[] = "Nodulex.pwd";
// Bytes of the file that are read: four lines of 16 characters and their line ends need far
// fewer, and a file that never ends (a device, say) cannot hold up start-up.
inline constexpr std::size_t kPasswordFileReadLimit = 4096;

struct Passwords {
    std::string put;  // line 1, configuration port
    std::string get;  // line 2, configuration port
    std::string run;  // line 3, view port
    std::string see;  // line 4, view port
};

struct PasswordFile {
    std::string name;
    Passwords passwords;
    std::string problem;   // why the file could not be read; empty when it was
    bool exposed = false;  // group or others may read or change it
};

// Reads the lines as a 17-byte line reader does: at most 16 characters per read, the rest of a
// longer line being the next read; a line end (LF or CR LF) is removed. Missing lines give empty
// passwords.
Passwords ParsePasswordFile(std::string_view text);
// An absent or unreadable file gives four empty passwords and says why.
PasswordFile ReadPasswordFile(const std::string& fileName = kPasswordFile);

}  // namespace nodulex
