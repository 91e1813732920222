// Where nodulexctl finds the files of the daemon on this machine when no option names them: the
// environment first, then the working directory, then the daemon's folder of the packaged
// install, so that the commands work from any folder.
#pragma once

#include <optional>
#include <string>

namespace nodulex::ctl {

// The daemon's working directory as the package installs it.
inline constexpr char kInstallDirectory[] = "/var/lib/nodulex";
// The password file and the history database, as --password-file and --database would name them.
inline constexpr char kPasswordFileVariable[] = "NODULEX_PASSWORD_FILE";
inline constexpr char kDatabaseVariable[] = "NODULEX_DATABASE";

// The value of the environment variable `name`; std::nullopt when it is unset or empty (an empty
// one is how a shell clears it for one command).
std::optional<std::string> FromEnvironment(const char* name);

// The daemon's file `name` ("Nodulex.pwd", "Nodulex.db") in the working directory, else in
// kInstallDirectory: the first that is a regular file that can be read (one the daemon could
// have written, so no link); std::nullopt when neither is.
std::optional<std::string> LocalFile(const std::string& name);

// For a message: where LocalFile looked, "NAME here or in /var/lib/nodulex".
std::string LocalPlaces(const std::string& name);

}  // namespace nodulex::ctl
