// Writing the report files so that a reader never finds half of one, and the row fields as the
// reports print them.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/own_file.h"
#include "common/printable_text.h"

namespace nodulex {

// What a temporary file is called: the name of the file it replaces, this infix and six random
// letters and digits.
inline constexpr char kTemporaryInfix[] = ".";

// How a symbolic link at a file's name is met. The report paths of the settings may be links
// (operators publish through them): the file a link names is written. The daemon's own files in
// its working directory never go through one, so a link planted there cannot send a write, or a
// read, to another file: a replacement renames over the link itself, an open refuses it.
enum class LinkHandling { Follow, NoFollow };

// Writes `content` under a temporary name in the folder of `fileName`, flushes it to disk and
// renames it over `fileName`, so that a reader opens either the old whole file or the new one.
// With Follow a symbolic link is followed: the file it names is replaced, the link stays; with
// NoFollow the link itself is replaced, and the file it names is never touched. A new file gets
// the mode fopen("w") would give it (0666 less the umask); an existing one keeps its mode, and
// its owner and group where the daemon may set them. When the folder lets no new file be made
// there (or, sticky, no other's file be replaced) but the file itself may be written, the file
// is rewritten in place instead, as fopen("w") would; so is a device or a FIFO with Follow, which
// NoFollow replaces as it does a link. On any failure the temporary file is removed and the old
// file is left as it was. Returns whether the file now holds `content`.
bool ReplaceFileContent(const std::string& fileName, std::string_view content, LinkHandling links);

// ReplaceFileContent with NoFollow for a file of the daemon's own beside the reports, which only
// a regular file of one name at its name may be: anything else there is refused (and left as
// it is), with `refusal` saying why.
bool ReplaceOwnFile(const std::string& fileName, std::string_view content, std::string& refusal);

// Adds `content` at the end of `fileName`, creating the file when needed (0666 less the umask,
// as fopen("a")), in one write (the rest of a short write follows). A failed append cuts the
// file back to its old length, so the file holds whole reports only. Only the daemon's own
// common log is appended to: a symbolic link at its name is refused, never written through.
// Returns whether all of `content` was added.
bool AppendFileContent(const std::string& fileName, std::string_view content);

// The file that ReplaceFileContent writes for `fileName` with Follow: the one a symbolic link
// names, else `fileName` itself. Its temporary files stand beside it.
std::string ReplaceTarget(const std::string& fileName);

// Whether `fileName` is a symbolic link itself (not followed).
bool IsSymbolicLink(const std::string& fileName);

// When `name` is that of a temporary file made to replace a file of the same folder (that file's
// name, `infix` and six characters as ReplaceFileContent and mkstemp draw them): that file's
// name. Else std::nullopt.
std::optional<std::string_view> TemporaryBase(std::string_view name, std::string_view infix);

// A fixed text field of a host row up to its terminator, never longer than the field's limit even
// when a terminator is missing.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N - 1));
}

}  // namespace nodulex
