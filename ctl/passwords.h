// Where nodulexctl takes the port passwords from: never the command line, which other users of
// the machine can read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nodulex::ctl {

enum class Prompting { Allowed, NotAllowed };

// The password of a command word ("Put", "Get", "Run", "See"): the line of the password file
// (the daemon's own "Nodulex.pwd" layout) when one is given, else of the file that
// NODULEX_PASSWORD_FILE names, else the environment variable NODULEX_<WORD>_PASSWORD, else the
// line of the daemon's Nodulex.pwd in the working directory or the install's (LocalFile), else
// typed on the terminal without echo when standard input is one and prompting is allowed.
// std::nullopt, with `problem` set, when there is none to be had.
std::optional<std::string> ObtainPassword(std::string_view word,
                                          const std::optional<std::string>& passwordFile,
                                          Prompting prompting, std::string& problem);

// "NODULEX_GET_PASSWORD" for "Get".
std::string PasswordVariable(std::string_view word);

}  // namespace nodulex::ctl
