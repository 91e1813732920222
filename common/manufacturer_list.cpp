// Loading and searching the manufacturer list.
#include "common/manufacturer_list.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace nodulex {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// One read of a line reader with a kOuiSlotSize-byte buffer: at most kOuiChunkLength
// characters, ending early after a '\n'. Returns the number of characters read, 0 at the end.
// Counting them here, rather than with strlen afterwards, keeps a NUL byte in a line harmless.
std::size_t ReadChunk(std::FILE* file, char* chunk) {
    std::size_t length = 0;
    while (length < kOuiChunkLength) {
        const int c = std::getc(file);
        if (c == EOF) {
            break;
        }
        chunk[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return length;
}

int CountChunks(std::FILE* file) {
    char chunk[kOuiSlotSize];
    int count = 0;
    while (count < kMaxOuiEntries && ReadChunk(file, chunk) > 0) {
        ++count;
    }
    return count;
}

void StripLineEnd(char* text, std::size_t length) {
    if (length == 0 || text[length - 1] != '\n') {
        return;
    }
    text[--length] = '\0';
    // Lists edited on Windows end their lines with CR LF.
    if (length > 0 && text[length - 1] == '\r') {
        text[length - 1] = '\0';
    }
}

// Reads at most `count` chunks, so a file that grew since it was counted never overruns the
// slots. Returns the number read, fewer when the file shrank.
int FillSlots(std::FILE* file, std::vector<char>& slots, int count) {
    int filled = 0;
    while (filled < count) {
        char* slot = slots.data() + filled * kOuiSlotSize;
        const std::size_t length = ReadChunk(file, slot);
        if (length == 0) {
            break;
        }
        StripLineEnd(slot, length);
        ++filled;
    }
    return filled;
}

bool HasSlots(const ManufacturerList& list, int slotCount) {
    return slotCount >= 0 && list.slots.size() >= slotCount * kOuiSlotSize;
}

// strncmp over the key length, a MAC text shorter than the key reading as if padded with NULs.
int CompareKey(std::string_view macText, const char* slot) {
    for (std::size_t i = 0; i < kMacKeyLength; ++i) {
        const auto mac = static_cast<unsigned char>(i < macText.size() ? macText[i] : '\0');
        const auto key = static_cast<unsigned char>(slot[i]);
        if (mac != key) {
            return mac < key ? -1 : 1;
        }
        if (mac == 0) {
            break;
        }
    }
    return 0;
}

}  // namespace

const char* ManufacturerList::Name(int index) const {
    if (index < 0 || index >= count || !HasSlots(*this, index + 1)) {
        return "";
    }
    const char* slot = Slot(index);
    return std::strlen(slot) < kMacKeyLength ? "" : slot + kMacKeyLength;
}

void LoadManufacturerList(ManufacturerList& list, const std::string& fileName) {
    list = ManufacturerList{};
    FilePtr file(std::fopen(fileName.c_str(), "r"));
    if (!file) {
        return;
    }
    const int count = CountChunks(file.get());
    if (count == 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return;
    }
    std::clearerr(file.get());
    std::vector<char> slots;
    try {
        slots.assign((count + 1) * kOuiSlotSize, '\0');
    } catch (const std::bad_alloc&) {
        return;  // no manufacturers rather than no program
    }
    const int filled = FillSlots(file.get(), slots, count);
    slots.resize((filled + 1) * kOuiSlotSize);
    list.slots = std::move(slots);
    list.count = filled;
}

int FindManufacturer(const ManufacturerList& list, std::string_view macText) {
    const int count = list.count;
    // A row without a MAC address must not match an empty line of the file.
    if (macText.empty() || macText.front() == '\0' || !HasSlots(list, count + 1)) {
        return count;
    }
    int lo = 0;
    int hi = count;
    while (hi >= lo) {
        const int mid = (lo + hi) / 2;
        const int order = CompareKey(macText, list.Slot(mid));
        if (order == 0) {
            return mid;  // the sentinel slot `count` reads as not found
        }
        if (order < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return count;
}

}  // namespace nodulex
