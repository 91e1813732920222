// The readable settings form over a text: what parses holds only values the daemon keeps as
// they are, and printed and read again gives the same profile and the same text; what does not
// parse is said in one line per refused line, each naming a line of the text. The same lines as
// `set` assignments change a record wholly or not at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/scan_settings.h"
#include "common/settings_text.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

void CheckErrors(const std::vector<SettingsTextError>& errors, std::size_t lines) {
    NODULEX_FUZZ_CHECK(!errors.empty());
    for (const SettingsTextError& error : errors) {
        NODULEX_FUZZ_CHECK(error.line >= 1 && error.line <= lines);
        NODULEX_FUZZ_CHECK(!error.reason.empty());
        const std::string message = DescribeSettingsTextError("fuzz", error);
        NODULEX_FUZZ_CHECK(message.find('\n') == std::string::npos);
    }
    NODULEX_FUZZ_CHECK(std::is_sorted(
        errors.begin(), errors.end(),
        [](const SettingsTextError& a, const SettingsTextError& b) { return a.line < b.line; }));
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::string_view text = fuzz::AsText({data, size});
    const std::vector<std::string> lines = Lines(text);
    LooksLikeProfile(text);

    std::vector<SettingsTextError> errors;
    const std::optional<ScanSettings> settings = ParseSettingsText(text, errors);
    if (settings) {
        NODULEX_FUZZ_CHECK(errors.empty());
        ScanSettings clamped = *settings;
        ClampSettings(clamped);
        NODULEX_FUZZ_CHECK(FormatSettingsProfile(clamped) == FormatSettingsProfile(*settings));
        const std::string printed = FormatSettingsText(*settings);
        std::vector<SettingsTextError> again;
        const std::optional<ScanSettings> reread = ParseSettingsText(printed, again);
        NODULEX_FUZZ_CHECK(reread.has_value());
        NODULEX_FUZZ_CHECK(FormatSettingsProfile(*reread) == FormatSettingsProfile(*settings));
        NODULEX_FUZZ_CHECK(FormatSettingsText(*reread) == printed);
    } else {
        CheckErrors(errors, lines.size());
    }

    ScanSettings record;
    const std::string before = FormatSettingsProfile(record);
    if (!ApplySettingAssignments(record, lines, errors)) {
        CheckErrors(errors, lines.size());
        NODULEX_FUZZ_CHECK(FormatSettingsProfile(record) == before);
    }
    return 0;
}
