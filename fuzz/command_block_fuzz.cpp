// The ports' acceptance of a client's command block. Input: the 20-byte block as one receive
// took it in (zero-filled when shorter), then the password the port expects.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/wire.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr std::string_view kWords[] = {kCommandGet, kCommandPut, kCommandRun, kCommandSee};

// An accepted block carries the word, then exactly the password, then its terminating zero.
void CheckAcceptance(const CommandBlock& block, std::string_view word, std::string_view password) {
    if (!AcceptCommandBlock(block, word, password)) {
        return;
    }
    NODULEX_FUZZ_CHECK(word.size() == kCommandWordLength && !password.empty() &&
                       password.size() <= kMaxPassword);
    NODULEX_FUZZ_CHECK(std::memcmp(block.data(), word.data(), word.size()) == 0);
    const uint8_t* passwordField = block.data() + kCommandWordLength;
    NODULEX_FUZZ_CHECK(std::memcmp(passwordField, password.data(), password.size()) == 0);
    NODULEX_FUZZ_CHECK(passwordField[password.size()] == 0);
}

// What a client builds for a password the daemon can hold is what the daemon accepts; a longer
// or an empty password never matches, whatever block comes in.
void CheckClientBlock(std::string_view word, std::string_view password) {
    const bool accepted = AcceptCommandBlock(BuildCommandBlock(word, password), word, password);
    if (password.empty() || password.size() > kMaxPassword) {
        NODULEX_FUZZ_CHECK(!accepted);
    } else if (password.find('\0') == std::string_view::npos) {
        NODULEX_FUZZ_CHECK(accepted);
    }
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::span<const uint8_t> input(data, size);
    CommandBlock block{};
    const std::size_t blockBytes = std::min(size, block.size());
    std::copy_n(input.begin(), blockBytes, block.begin());
    const std::string_view password = fuzz::AsText(input.subspan(blockBytes));

    // The block's own first bytes as the word reach the password comparison on every input.
    const std::string_view ownWord(reinterpret_cast<const char*>(block.data()), kCommandWordLength);
    CheckAcceptance(block, ownWord, password);
    for (const std::string_view word : kWords) {
        CheckAcceptance(block, word, password);
        CheckClientBlock(word, password);
    }
    return 0;
}
