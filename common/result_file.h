// Reading a fetched result file (the daemon's text report) the way the viewer and the gateway
// both do: two header lines, the column header, then one host per line at fixed columns.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace nodulex {

inline constexpr std::size_t kResultLineLimit = 255;     // header lines; every gateway line
inline constexpr std::size_t kViewerRowLineLimit = 127;  // the viewer's row lines

// Fixed columns of a row line: ip 0-14, mac 16-29, NetBIOS name 31-46, host name from 48.
struct ResultRow {
    std::string ip;           // at most 15 characters, trailing spaces kept
    std::string mac;          // at most 14
    std::string netbiosName;  // at most 16
    std::string hostName;     // at most 63
};

// Splits one row line (its line end already dropped); a field beyond the end of the line is
// empty, and every field is taken as it stands, the writer's padding included.
ResultRow ParseResultRow(std::string_view line);

// True when the network line names a domain: the clients then show a NetBIOS column.
bool HasNetbiosColumn(std::string_view networkLine);

// A line reader with a limit, as fgets with a buffer of limit + 1 bytes: a longer line's rest
// comes back as the next line. The line end (LF, or CR LF) is dropped. A line of exactly
// `limit` characters takes its line end with it, so that a full-length network line does not
// leave an empty line behind that would shift the column header into the rows.
class ResultLineReader {
  public:
    explicit ResultLineReader(std::FILE* file) : file_(file) {}
    // False at the end of the file when nothing more could be read.
    bool ReadLine(std::string& line, std::size_t limit = kResultLineLimit);

  private:
    int Next();  // one character, CR LF read as LF, as a text-mode stream does
    std::FILE* file_;
    int pending_ = EOF;  // a character read ahead and not yet used
};

}  // namespace nodulex
