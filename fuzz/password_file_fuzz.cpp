// The password-file reader over a file's bytes. Every password it yields fits the daemon's
// 17-byte field, and is one that a client's command block for its port can carry (an empty one
// opens the port to no block at all).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/limits.h"
#include "common/password_file.h"
#include "common/wire.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const Passwords passwords = ParsePasswordFile(fuzz::AsText({data, size}));
    const std::pair<const char*, const std::string*> ports[] = {{kCommandPut, &passwords.put},
                                                                {kCommandGet, &passwords.get},
                                                                {kCommandRun, &passwords.run},
                                                                {kCommandSee, &passwords.see}};
    for (const auto& [word, password] : ports) {
        NODULEX_FUZZ_CHECK(password->size() <= kMaxPassword);
        NODULEX_FUZZ_CHECK(password->find_first_of(std::string_view("\n\0", 2)) ==
                           std::string::npos);
        // An empty password closes its command to every block.
        NODULEX_FUZZ_CHECK(AcceptCommandBlock(BuildCommandBlock(word, *password), word,
                                              *password) == !password->empty());
    }
    return 0;
}
