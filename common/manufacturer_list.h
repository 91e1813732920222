// The manufacturer list "oui.lst": maker names by the first three bytes of a MAC address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/limits.h"

namespace nodulex {

inline constexpr char kManufacturerFile[] = "oui.lst";

struct ManufacturerList {
    int count = 0;
    // count + 1 zero-filled slots of kOuiSlotSize bytes; the last one is the search's sentinel.
    std::vector<char> slots = std::vector<char>(kOuiSlotSize, '\0');

    const char* Slot(int index) const { return slots.data() + index * kOuiSlotSize; }
    // The name shown for a slot that FindManufacturer returned: the text after the key, which
    // keeps the space that follows the key. "" for `count`, for any index out of range and for
    // a line shorter than the key.
    const char* Name(int index) const;
};

// Reads the list the way a line reader with a kOuiSlotSize-byte buffer does: every chunk of at
// most kOuiChunkLength characters is one entry, without its line end ("\n" or "\r\n"). An absent
// or unreadable file leaves an empty list. At most kMaxOuiEntries entries are kept.
void LoadManufacturerList(ManufacturerList& list, const std::string& fileName = kManufacturerFile);
// The slot whose key equals the first 7 bytes of macText, or list.count when none does. The
// binary search's fixed probe order decides which slot is found when keys repeat. An empty
// MAC text has no manufacturer.
int FindManufacturer(const ManufacturerList& list, std::string_view macText);

}  // namespace nodulex
