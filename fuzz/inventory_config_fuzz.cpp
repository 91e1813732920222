// The inventory page's NX_Inventory.conf: what parses has a database and a title without
// control characters or surrounding blanks, writes back to a file that parses the same, and
// fails as a whole once a line of any other kind is added.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "inventory/inventory_config.h"
#include "inventory/page_limits.h"

namespace {

bool Clean(const std::string& value) {
    if (value.empty() || value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
        value.back() == '\t') {
        return false;
    }
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex::inventory;
    const std::string text(nodulex::fuzz::AsText({data, size}));
    const ConfigOutcome outcome = ParseInventoryConfig(text);
    NODULEX_FUZZ_CHECK(outcome.config.has_value() == outcome.error.empty());
    NODULEX_FUZZ_CHECK(!ParseInventoryConfig(text + "\nnot a setting\n").config);
    if (!outcome.config) {
        return 0;
    }
    const InventoryConfig& config = *outcome.config;
    NODULEX_FUZZ_CHECK(Clean(config.database) && Clean(config.title));
    NODULEX_FUZZ_CHECK(config.title.size() <= kMaxTitleLength);
    const ConfigOutcome again =
        ParseInventoryConfig("database = " + config.database + "\ntitle = " + config.title + "\n");
    NODULEX_FUZZ_CHECK(again.config == outcome.config);
    return 0;
}
