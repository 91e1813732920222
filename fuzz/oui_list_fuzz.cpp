// The manufacturer list: the loader over a file made from the input, and the look-up of a few
// MAC texts taken from the input and from the loaded keys.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/manufacturer_list.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr char kListName[] = "oui.lst";

// The key as the look-up compares it: at most kMacKeyLength characters, up to a NUL.
std::string_view KeyOf(std::string_view text) {
    text = text.substr(0, kMacKeyLength);
    return text.substr(0, text.find('\0'));
}

std::string_view SlotKey(const ManufacturerList& list, int index) {
    return KeyOf({list.Slot(index), kOuiSlotSize});
}

void CheckName(const ManufacturerList& list, int index) {
    const char* name = list.Name(index);
    NODULEX_FUZZ_CHECK(name != nullptr);
    if (name[0] == '\0') {
        return;  // the empty name; any empty string will do
    }
    // A real name lies inside the found slot and ends before the slot does.
    NODULEX_FUZZ_CHECK(index >= 0 && index < list.count);
    const char* slot = list.Slot(index);
    NODULEX_FUZZ_CHECK(name >= slot && name < slot + kOuiSlotSize);
    const auto room = static_cast<std::size_t>(slot + kOuiSlotSize - name);
    NODULEX_FUZZ_CHECK(std::memchr(name, '\0', room) != nullptr);
}

int CheckLookUp(const ManufacturerList& list, std::string_view macText) {
    const int found = FindManufacturer(list, macText);
    NODULEX_FUZZ_CHECK(found >= 0 && found <= list.count);
    if (found < list.count) {
        NODULEX_FUZZ_CHECK(!KeyOf(macText).empty() && SlotKey(list, found) == KeyOf(macText));
    }
    CheckName(list, found);
    return found;
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    ManufacturerList list;
    LoadManufacturerList(list, fuzz::WriteScratchFile(kListName, {data, size}));

    NODULEX_FUZZ_CHECK(list.count >= 0 && list.count <= kMaxOuiEntries);
    NODULEX_FUZZ_CHECK(list.slots.size() ==
                       (static_cast<std::size_t>(list.count) + 1) * kOuiSlotSize);
    const char* sentinel = list.Slot(list.count);
    NODULEX_FUZZ_CHECK(
        std::all_of(sentinel, sentinel + kOuiSlotSize, [](char c) { return c == 0; }));
    for (int i = 0; i < list.count; ++i) {
        NODULEX_FUZZ_CHECK(std::memchr(list.Slot(i), '\0', kOuiSlotSize) != nullptr);
    }

    const std::string_view input = fuzz::AsText({data, size});
    const std::string_view macTexts[] = {
        input.substr(0, kMacTextSize - 1),
        input.substr(input.size() - std::min(input.size(), kMacTextSize - 1)),
        input.substr(0, 3),
        "",
    };
    for (const std::string_view macText : macTexts) {
        CheckLookUp(list, macText);
    }
    CheckName(list, -1);

    // In a list sorted by key, as the shipped one is, every key is found.
    bool sorted = true;
    for (int i = 1; sorted && i < list.count; ++i) {
        sorted = SlotKey(list, i - 1) <= SlotKey(list, i);
    }
    for (int i = 0; i < list.count; ++i) {
        const std::string key(SlotKey(list, i));
        const int found = CheckLookUp(list, key);
        NODULEX_FUZZ_CHECK(!sorted || key.empty() || found < list.count);
    }
    return 0;
}
