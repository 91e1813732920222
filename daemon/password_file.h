// The four port passwords from "Nodulex.pwd": "Put", "Get", "Run", "See", one per line.
#pragma once

#include <string>
#include <string_view>

namespace nodulex {

inline constexpr char kPasswordFile[] = "Nodulex.pwd";

struct Passwords {
    std::string put;  // line 1, configuration port
    std::string get;  // line 2, configuration port
    std::string run;  // line 3, view port
    std::string see;  // line 4, view port
};

// Reads the lines as a 17-byte line reader does: at most 16 characters per read, the rest of a
// longer line being the next read; a line end (LF or CR LF) is removed. Missing lines give empty
// passwords.
Passwords ParsePasswordFile(std::string_view text);
// An absent or unreadable file gives four empty passwords.
Passwords ReadPasswordFile(const std::string& fileName = kPasswordFile);

}  // namespace nodulex
