// Loading and searching the manufacturer list.
#include "common/manufacturer_list.h"

#include <algorithm>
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

// "\n" or "\r\n" off the end of a line, as StripLineEnd does in place.
std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
    }
    return line;
}

// The key a block line opens with, followed by a space: "xxxx-xxx" or "xxxx-xxxx-x" in lower
// case hexadecimal, as the MAC texts begin. Gives its length, 0 for a line without one.
std::size_t BlockKeyLength(std::string_view line) {
    constexpr std::string_view kPattern = "hhhh-hhhh-h";
    static_assert(kPattern.size() == kOuiSmallBlockKeyLength);
    for (std::size_t i = 0; i < line.size() && i <= kOuiSmallBlockKeyLength; ++i) {
        if (line[i] == ' ' && (i == kOuiMediumBlockKeyLength || i == kOuiSmallBlockKeyLength)) {
            return i;
        }
        const char c = line[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (i == kOuiSmallBlockKeyLength || (kPattern[i] == 'h' ? !hex : c != kPattern[i])) {
            return 0;
        }
    }
    return 0;
}

// A line of the block file without its line end: key, space, name. A line without a name would
// hide the prefix's maker behind nothing; a NUL byte would hide the rest of the name.
bool ParseBlockLine(std::string_view line, ManufacturerBlock& block) {
    const std::size_t keyLength = BlockKeyLength(line);
    if (keyLength == 0 || line.find('\0') != std::string_view::npos ||
        line.find_first_not_of(' ', keyLength) == std::string_view::npos) {
        return false;
    }
    block.key = line.substr(0, keyLength);
    block.name = line.substr(keyLength);
    return true;
}

// Reads the block file in the list's chunks, at most kMaxOuiBlockLines of them. A line longer
// than one chunk is no block: it is dropped whole rather than cut into false keys.
std::vector<ManufacturerBlock> ReadBlocks(std::FILE* file) {
    std::vector<ManufacturerBlock> blocks;
    char chunk[kOuiSlotSize];
    bool overlong = false;
    for (int chunks = 0; chunks < kMaxOuiBlockLines; ++chunks) {
        const std::size_t length = ReadChunk(file, chunk);
        if (length == 0) {
            break;
        }
        const bool lineEnds = chunk[length - 1] == '\n' || length < kOuiChunkLength;
        const bool skip = overlong || !lineEnds;
        overlong = !lineEnds;
        if (skip) {
            continue;
        }
        ManufacturerBlock block;
        if (ParseBlockLine(WithoutLineEnd({chunk, length}), block)) {
            blocks.push_back(std::move(block));
        }
    }
    // The search needs them in order; of a key given twice the first line counts.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });
    blocks.erase(std::unique(blocks.begin(), blocks.end(),
                             [](const auto& a, const auto& b) { return a.key == b.key; }),
                 blocks.end());
    return blocks;
}

void LoadBlocks(ManufacturerList& list, const std::string& fileName) {
    FilePtr file(std::fopen(fileName.c_str(), "r"));
    if (!file) {
        return;
    }
    try {
        list.blocks = ReadBlocks(file.get());
    } catch (const std::bad_alloc&) {
        list.blocks.clear();  // the 24-bit makers rather than no program
    }
}

// Fills `list`, which is empty, from the list file.
void LoadPrefixes(ManufacturerList& list, const std::string& fileName) {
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

// The prefix's slot, or list.count.
int FindPrefix(const ManufacturerList& list, std::string_view macText) {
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

// The block whose key opens macText, the smaller block first; -1 when none does.
int FindBlock(const std::vector<ManufacturerBlock>& blocks, std::string_view macText) {
    for (const std::size_t keyLength : {kOuiSmallBlockKeyLength, kOuiMediumBlockKeyLength}) {
        if (macText.size() < keyLength) {
            continue;
        }
        const std::string_view key = macText.substr(0, keyLength);
        const auto found =
            std::lower_bound(blocks.begin(), blocks.end(), key,
                             [](const ManufacturerBlock& block, std::string_view wanted) {
                                 return std::string_view(block.key) < wanted;
                             });
        if (found != blocks.end() && found->key == key) {
            return static_cast<int>(found - blocks.begin());
        }
    }
    return -1;
}

}  // namespace

const char* ManufacturerList::Name(int index) const {
    const long long block = static_cast<long long>(index) - count - 1;
    if (block >= 0 && block < static_cast<long long>(blocks.size())) {
        return blocks[static_cast<std::size_t>(block)].name.c_str();
    }
    if (index < 0 || index >= count || !HasSlots(*this, index + 1)) {
        return "";
    }
    const char* slot = Slot(index);
    return std::strlen(slot) < kMacKeyLength ? "" : slot + kMacKeyLength;
}

void LoadManufacturerList(ManufacturerList& list, const std::string& fileName) {
    LoadManufacturerList(list, fileName, ManufacturerBlockFileBeside(fileName));
}

void LoadManufacturerList(ManufacturerList& list, const std::string& fileName,
                          const std::string& blockFileName) {
    list = ManufacturerList{};
    LoadPrefixes(list, fileName);
    // The blocks refine the list; without it no maker is shown at all.
    if (list.count > 0) {
        LoadBlocks(list, blockFileName);
    }
}

std::string ManufacturerBlockFileBeside(const std::string& listFile) {
    const auto slash = listFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : listFile.substr(0, slash + 1);
    return folder + kManufacturerBlockFile;
}

int FindManufacturer(const ManufacturerList& list, std::string_view macText) {
    const int slot = FindPrefix(list, macText);
    const int block = list.blocks.empty() ? -1 : FindBlock(list.blocks, macText);
    return block < 0 ? slot : list.count + 1 + block;
}

}  // namespace nodulex
