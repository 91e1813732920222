/*
 * Cuts a report into lines and its row lines into fixed-width fields. ReadLine takes characters
 * from Next, which folds CR LF into LF and keeps at most one character in pending_; ParseResultRow
 * then works on the finished line without touching the stream.
 */
#include "common/result_file.h"

#include "common/limits.h"

namespace nodulex {
namespace {

struct Column {
    std::size_t start;
    std::size_t width;
};

constexpr Column kIpColumn{0, kIpTextSize - 1};
constexpr Column kMacColumn{16, kMacTextSize - 1};
constexpr Column kNetbiosColumn{31, kNetbiosNameSize - 1};
constexpr Column kHostNameColumn{48, kHostNameSize - 1};

constexpr std::string_view kDomainMark = " Domain -";

std::string Field(std::string_view line, Column column) {
    // substr throws for a start beyond the end, so short lines stop here; a width reaching past
    // the end is merely cut. A 20-character line yields 4 characters of mac and no names.
    if (line.size() <= column.start) {
        return {};
    }
    return std::string(line.substr(column.start, column.width));
}

}  // namespace

ResultRow ParseResultRow(std::string_view line) {
    return {Field(line, kIpColumn), Field(line, kMacColumn), Field(line, kNetbiosColumn),
            Field(line, kHostNameColumn)};
}

bool HasNetbiosColumn(std::string_view networkLine) {
    return networkLine.find(kDomainMark) != std::string_view::npos;
}

int ResultLineReader::Next() {
    int c = pending_;
    pending_ = EOF;
    if (c == EOF) {
        c = std::getc(file_);
    }
    if (c == '\r') {
        const int after = std::getc(file_);
        if (after == '\n') {
            return '\n';
        }
        pending_ = after;
    }
    return c;
}

bool ResultLineReader::ReadLine(std::string& line, std::size_t limit) {
    line.clear();
    // Tells an empty line from the end of the file; a last line without a line end still counts.
    bool any = false;
    while (line.size() < limit) {
        const int c = Next();
        if (c == EOF) {
            return any;
        }
        any = true;
        if (c == '\n') {
            return true;
        }
        line += static_cast<char>(c);
    }
    // The rest of a longer line is read next time. A lone CR read ahead has put its follower
    // in pending_; that one goes back to the stream, behind the CR.
    const int after = Next();
    if (after != '\n' && after != EOF) {
        // With limit 3 and "abc\rd", d returns to the stream and CR waits in pending_, so both are
        // read again in order.
        if (pending_ != EOF) {
            std::ungetc(pending_, file_);
        }
        pending_ = after;
    }
    return true;
}

}  // namespace nodulex
