// The files the programs keep for themselves beside the reports (logs, the database and its
// journals, the spool, the changes files, a child's output): a name in a folder that others may
// write to. A FIFO planted there would hold the opening thread for good, a link would send the
// write to another file, a second name would let another's file be changed through this one. So
// such a file is opened never through a link and never waiting, and taken only when it is a
// regular file of one name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nodulex {

// A new file gets what fopen gives it: these bits less the umask (or the folder's default ACL).
inline constexpr mode_t kOwnFileMode = 0666;

// The random part of a temporary file's name: six of mkstemp's characters.
inline constexpr std::size_t kTemporaryRandomLength = 6;
inline constexpr std::string_view kTemporaryAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Creates a new file named `prefix` and kTemporaryRandomLength random characters, for writing,
// close-on-exec, with `mode` less the umask (as the kernel applies it: nothing reads the umask,
// which would race with other threads' new files). Its descriptor and `name`, or -1 with errno
// set.
int CreateTemporaryBeside(const std::string& prefix, mode_t mode, std::string& name);

// Why what `info` (an lstat) describes is not taken, such as "is a FIFO" or "has 2 names";
// std::nullopt for a regular file of one name.
std::optional<std::string> OwnFileRefusal(const struct stat& info);

// Why the file at `path` is not taken, without opening or following it; std::nullopt when
// nothing is at the name or a regular file of one name is.
std::optional<std::string> OwnFileRefusal(const std::string& path);

// Opens `path` with `flags` (O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT, O_APPEND, O_TRUNC as
// needed); O_NOFOLLOW, O_NONBLOCK for the open itself, O_CLOEXEC and O_NOCTTY are added, and a
// truncation is made only once the file is known to be taken. Returns the descriptor (in
// blocking mode again), or -1: with `refusal` saying why when something else than a regular
// file of one name is at the name (errno EINVAL then), else with errno set and `refusal` empty.
int OpenOwnFile(const std::string& path, int flags, std::string& refusal,
                mode_t mode = kOwnFileMode);

// What went wrong with the file `name` for a message: "NAME is a FIFO" after a refusal, else
// "could not write NAME: " and the system's words for `error`.
std::string OwnFileFailure(const std::string& name, const std::string& refusal, int error);

// What `fd` holds up to its end, read whole; std::nullopt with `problem` set when it cannot be
// read or holds more than `most` bytes (a settings file, say, never does). `name` is the file's
// name for the message, `what` what such a file is ("settings file").
std::optional<std::string> ReadWholeFile(int fd, const std::string& name, std::size_t most,
                                         const std::string& what, std::string& problem);

}  // namespace nodulex
