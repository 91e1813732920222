// The manufacturer list "oui.lst": maker names by the first three bytes of a MAC address, refined
// by "oui-blocks.lst" for the 28- and 36-bit blocks inside some of those prefixes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/limits.h"

namespace nodulex {

inline constexpr char kManufacturerFile[] = "oui.lst";
// Read from beside the list. Inside a prefix whose maker is the registry itself, the block
// names the adapter's real maker.
inline constexpr char kManufacturerBlockFile[] = "oui-blocks.lst";

// One block of "oui-blocks.lst".
struct ManufacturerBlock {
    std::string key;   // the first kOuiMediumBlockKeyLength or kOuiSmallBlockKeyLength
                       // characters of the MAC texts in the block
    std::string name;  // the text after the key, the space that follows it included
};

struct ManufacturerList {
    int count = 0;
    // count + 1 zero-filled slots of kOuiSlotSize bytes; the last one is the search's sentinel.
    std::vector<char> slots = std::vector<char>(kOuiSlotSize, '\0');
    // Sorted by key, each key once. FindManufacturer gives block i as index count + 1 + i.
    std::vector<ManufacturerBlock> blocks;

    const char* Slot(int index) const { return slots.data() + index * kOuiSlotSize; }
    // The name shown for an index that FindManufacturer returned: for a slot the text after
    // the key, which keeps the space that follows the key; for a block its name. "" for
    // `count`, for any index out of range and for a line shorter than the key.
    const char* Name(int index) const;
};

// Reads the list the way a line reader with a kOuiSlotSize-byte buffer does: every chunk of at
// most kOuiChunkLength characters is one entry, without its line end ("\n" or "\r\n"). An absent
// or unreadable file leaves an empty list. At most kMaxOuiEntries entries are kept.
// When the list has entries, the blocks are read from kManufacturerBlockFile in the folder of
// `fileName` (docs/oui-list.md gives its format); without that file there are none.
void LoadManufacturerList(ManufacturerList& list, const std::string& fileName = kManufacturerFile);
// The same with the block file named.
void LoadManufacturerList(ManufacturerList& list, const std::string& fileName,
                          const std::string& blockFileName);
// kManufacturerBlockFile in the folder of `listFile`.
std::string ManufacturerBlockFileBeside(const std::string& listFile);

// A MAC text in a listed block gives that block (the 36-bit one before the 28-bit one).
// Otherwise: the slot whose key equals the first 7 bytes of macText, or list.count when none
// does. The binary search's fixed probe order decides which slot is found when keys repeat. An
// empty MAC text has no manufacturer. Show the result with Name(); only indexes below count
// are slots.
int FindManufacturer(const ManufacturerList& list, std::string_view macText);

}  // namespace nodulex
