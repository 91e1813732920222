// The manufacturer list: the loader over an oui.lst and an oui-blocks.lst made from the input,
// and the look-up of a few MAC texts taken from the input and from the loaded keys.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/manufacturer_list.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr char kListName[] = "oui.lst";
// The input is the list, then optionally this line and the block file.
constexpr std::string_view kBlocksMarker = "%%oui-blocks.lst\n";
constexpr std::string_view kMacTemplate = "0000-0000-0000";

// The key as the look-up compares it: at most kMacKeyLength characters, up to a NUL.
std::string_view KeyOf(std::string_view text) {
    text = text.substr(0, kMacKeyLength);
    return text.substr(0, text.find('\0'));
}

std::string_view SlotKey(const ManufacturerList& list, int index) {
    return KeyOf({list.Slot(index), kOuiSlotSize});
}

int BlockCount(const ManufacturerList& list) {
    return static_cast<int>(list.blocks.size());
}

bool IsBlockIndex(const ManufacturerList& list, int index) {
    return index > list.count && index - list.count - 1 < BlockCount(list);
}

const ManufacturerBlock& BlockAt(const ManufacturerList& list, int index) {
    return list.blocks[static_cast<std::size_t>(index - list.count - 1)];
}

bool Opens(std::string_view text, std::string_view key) {
    return text.substr(0, key.size()) == key;
}

void CheckName(const ManufacturerList& list, int index) {
    const char* name = list.Name(index);
    NODULEX_FUZZ_CHECK(name != nullptr);
    if (IsBlockIndex(list, index)) {
        NODULEX_FUZZ_CHECK(name == BlockAt(list, index).name.c_str());
        return;
    }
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

// The block a MAC text lies in, by a plain walk over all of them: the 36-bit one first.
int BlockOf(const ManufacturerList& list, std::string_view macText) {
    int found = -1;
    for (int i = 0; i < BlockCount(list); ++i) {
        const std::string& key = list.blocks[static_cast<std::size_t>(i)].key;
        if (Opens(macText, key) &&
            (found < 0 || key.size() > list.blocks[static_cast<std::size_t>(found)].key.size())) {
            found = i;
        }
    }
    return found;
}

int CheckLookUp(const ManufacturerList& list, std::string_view macText) {
    const int found = FindManufacturer(list, macText);
    const int block = BlockOf(list, macText);
    if (block >= 0) {
        NODULEX_FUZZ_CHECK(found == list.count + 1 + block);
    } else {
        NODULEX_FUZZ_CHECK(found >= 0 && found <= list.count);
        if (found < list.count) {
            NODULEX_FUZZ_CHECK(!KeyOf(macText).empty() && SlotKey(list, found) == KeyOf(macText));
        }
    }
    CheckName(list, found);
    return found;
}

// Each block as the loader keeps it: a key the MAC texts can open with, a name that is more
// than the space after the key and fits the line, in strict key order.
void CheckBlocks(const ManufacturerList& list) {
    NODULEX_FUZZ_CHECK(BlockCount(list) <= kMaxOuiBlockLines);
    NODULEX_FUZZ_CHECK(list.count > 0 || list.blocks.empty());
    for (std::size_t i = 0; i < list.blocks.size(); ++i) {
        const ManufacturerBlock& block = list.blocks[i];
        NODULEX_FUZZ_CHECK(block.key.size() == kOuiMediumBlockKeyLength ||
                           block.key.size() == kOuiSmallBlockKeyLength);
        for (std::size_t at = 0; at < block.key.size(); ++at) {
            const char c = block.key[at];
            const bool hyphen = kMacTemplate[at] == '-';
            NODULEX_FUZZ_CHECK(hyphen ? c == '-'
                                      : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        }
        NODULEX_FUZZ_CHECK(block.name.size() >= 2 && block.name[0] == ' ');
        NODULEX_FUZZ_CHECK(block.name.find_first_not_of(' ') != std::string::npos);
        NODULEX_FUZZ_CHECK(block.name.find('\0') == std::string::npos);
        NODULEX_FUZZ_CHECK(block.key.size() + block.name.size() < kOuiChunkLength);
        NODULEX_FUZZ_CHECK(i == 0 || list.blocks[i - 1].key < block.key);
    }
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::string_view input = fuzz::AsText({data, size});
    const auto marker = input.find(kBlocksMarker);
    const std::string_view listText = input.substr(0, marker);
    const std::string listPath = fuzz::WriteScratchFile(kListName, fuzz::AsBytes(listText));
    const std::string blockPath = ManufacturerBlockFileBeside(listPath);
    if (marker == std::string_view::npos) {
        std::remove(blockPath.c_str());
    } else {
        fuzz::WriteScratchFile(kManufacturerBlockFile,
                               fuzz::AsBytes(input.substr(marker + kBlocksMarker.size())));
    }
    ManufacturerList list;
    LoadManufacturerList(list, listPath);

    NODULEX_FUZZ_CHECK(list.count >= 0 && list.count <= kMaxOuiEntries);
    NODULEX_FUZZ_CHECK(list.slots.size() ==
                       (static_cast<std::size_t>(list.count) + 1) * kOuiSlotSize);
    const char* sentinel = list.Slot(list.count);
    NODULEX_FUZZ_CHECK(
        std::all_of(sentinel, sentinel + kOuiSlotSize, [](char c) { return c == 0; }));
    for (int i = 0; i < list.count; ++i) {
        NODULEX_FUZZ_CHECK(std::memchr(list.Slot(i), '\0', kOuiSlotSize) != nullptr);
    }
    CheckBlocks(list);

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
    CheckName(list, list.count + 1 + BlockCount(list));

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
    // Every block is found from a MAC text inside it.
    for (const ManufacturerBlock& block : list.blocks) {
        std::string macText(kMacTemplate);
        macText.replace(0, block.key.size(), block.key);
        NODULEX_FUZZ_CHECK(Opens(macText, BlockAt(list, CheckLookUp(list, macText)).key));
    }
    return 0;
}
