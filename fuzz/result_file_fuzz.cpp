// The result-file reader of the viewer and the gateway: the line reader with its limits, and
// the split of a row line into its fixed columns. The input is a fetched result file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/limits.h"
#include "common/result_file.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr std::size_t kHeaderLines = 3;  // title, network line, column header

// A field is at most as long as the daemon's field less its terminator, and it is the line's
// own text: the ip starts the line, every other field is found in it.
void CheckField(std::string_view line, const std::string& field, std::size_t width) {
    NODULEX_FUZZ_CHECK(field.size() <= width);
    NODULEX_FUZZ_CHECK(line.find(field) != std::string_view::npos);
}

void CheckRow(std::string_view line) {
    const ResultRow row = ParseResultRow(line);
    NODULEX_FUZZ_CHECK(line.starts_with(row.ip));
    CheckField(line, row.ip, kIpTextSize - 1);
    CheckField(line, row.mac, kMacTextSize - 1);
    CheckField(line, row.netbiosName, kNetbiosNameSize - 1);
    CheckField(line, row.hostName, kHostNameSize - 1);
}

// The file as a text-mode reader sees it: CR LF read as LF.
std::string TextOf(std::string_view file) {
    std::string text;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (!(file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')) {
            text += file[i];
        }
    }
    return text;
}

// Reads the whole file with `rowLimit` after the header lines. No character is lost or made
// up: the lines are the text less its line feeds. When no line of the text is longer than the
// limits, each line is read as one, whatever its length.
void CheckReading(std::span<const uint8_t> file, std::size_t rowLimit) {
    fuzz::MemoryStream stream(file);
    ResultLineReader reader(stream.get());
    std::vector<std::string> lines;
    for (std::string line;;) {
        const std::size_t limit = lines.size() < kHeaderLines ? kResultLineLimit : rowLimit;
        if (!reader.ReadLine(line, limit)) {
            break;
        }
        NODULEX_FUZZ_CHECK(line.size() <= limit && line.find('\n') == std::string::npos);
        if (lines.size() >= kHeaderLines) {
            CheckRow(line);
        }
        lines.push_back(line);
    }

    const std::string text = TextOf(fuzz::AsText(file));
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
    }
    std::string withoutLineFeeds = text;
    std::erase(withoutLineFeeds, '\n');
    NODULEX_FUZZ_CHECK(joined == withoutLineFeeds);

    std::vector<std::string> textLines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        textLines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    bool allFit = true;
    for (std::size_t i = 0; i < textLines.size(); ++i) {
        allFit = allFit && textLines[i].size() <= (i < kHeaderLines ? kResultLineLimit : rowLimit);
    }
    NODULEX_FUZZ_CHECK(!allFit || lines == textLines);
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::span<const uint8_t> file(data, size);
    CheckReading(file, kViewerRowLineLimit);  // the viewer: rows of at most 127 characters
    CheckReading(file, kResultLineLimit);     // the gateway: every line at most 255
    HasNetbiosColumn(fuzz::AsText(file));
    return 0;
}
