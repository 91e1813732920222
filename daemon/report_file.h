// Writing the report files so that a reader never finds half of one, and the row fields as the
// reports print them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace nodulex {

// Writes `content` under a temporary name in the folder of `fileName`, flushes it to disk and
// renames it over `fileName`, so that a reader opens either the old whole file or the new one. A
// symbolic link is followed: the file it names is replaced, the link stays. On any failure the
// temporary file is removed and the old file is left as it was. Returns whether it was replaced.
bool ReplaceFileContent(const std::string& fileName, std::string_view content);

// Adds `content` at the end of `fileName`, creating the file when needed, in one write (the rest
// of a short write follows). A failed append cuts the file back to its old length, so the file
// holds whole reports only. Returns whether all of `content` was added.
bool AppendFileContent(const std::string& fileName, std::string_view content);

// A fixed text field of a host row up to its terminator, never longer than the field's limit even
// when a terminator is missing.
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N - 1));
}

}  // namespace nodulex
