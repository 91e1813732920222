// The profile container: the parser over a whole file's bytes, and the writer's text of what it
// parsed, which must parse back to the same contents; a file it refuses is refused at one of its
// lines, with a one-line reason.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/profile_store.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    ProfileError error;
    const std::optional<ProfileContents> parsed = ParseProfile({data, size}, &error);
    if (!parsed) {
        // The operator's line names a line of the file and stays one line.
        const std::size_t lines = static_cast<std::size_t>(std::count(data, data + size, '\n')) + 1;
        NODULEX_FUZZ_CHECK(error.line >= 1 && error.line <= lines);
        NODULEX_FUZZ_CHECK(!error.reason.empty());
        NODULEX_FUZZ_CHECK(error.reason.find_first_of("\r\n") == std::string::npos);
        return 0;
    }
    const std::string text = FormatProfile(*parsed);
    const std::optional<ProfileContents> again = ParseProfile(fuzz::AsBytes(text));
    NODULEX_FUZZ_CHECK(again.has_value());
    NODULEX_FUZZ_CHECK(*again == *parsed);
    return 0;
}
