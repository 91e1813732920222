// The profile container: the parser over a whole file's bytes, and the writer's text of what it
// parsed, which must parse back to the same contents.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/profile_store.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::optional<ProfileContents> parsed = ParseProfile({data, size});
    if (!parsed) {
        return 0;
    }
    const std::string text = FormatProfile(*parsed);
    const std::optional<ProfileContents> again = ParseProfile(fuzz::AsBytes(text));
    NODULEX_FUZZ_CHECK(again.has_value());
    NODULEX_FUZZ_CHECK(*again == *parsed);
    return 0;
}
