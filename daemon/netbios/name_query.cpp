/*
 * Builds NetBIOS name service requests and reads the replies. A 16-byte name field travels as 32
 * letters, two for each byte, and this fixed length is what allows constant offsets for all that
 * follows the name. IsPositiveResponse checks size and layout before the parsing functions rely on
 * those offsets. ReadUint16 and FirstAnswerAddress check nothing themselves, so their callers must
 * have established the length.
 */
#include "daemon/netbios/name_query.h"

#include <algorithm>
#include <cstring>

namespace nodulex {

namespace {

// Layout of a name service datagram whose name is 32 letters long and has no scope.
constexpr std::size_t kFlagsOffset = 2;
constexpr std::size_t kQuestionCountOffset = 4;
constexpr std::size_t kAnswerCountOffset = 6;
constexpr std::size_t kNameLengthOffset = 12;
constexpr std::size_t kEncodedNameOffset = 13;
// The encoded name starts at 13 and takes 32 bytes, so its closing zero is at 45.
constexpr std::size_t kNameEndOffset = 45;
constexpr std::size_t kTypeOffset = 46;
constexpr std::size_t kClassOffset = 48;
// Type, class and the four-byte time to live come first: 46 + 2 + 2 + 4 = 54.
constexpr std::size_t kDataLengthOffset = 54;
constexpr std::size_t kFirstAddressEntryOffset = 56;  // NB_FLAGS, then the address
constexpr std::size_t kFirstAddressOffset = 58;
constexpr std::size_t kAddressEntrySize = 6;
// 58 + 4 = 62 bytes, just enough for one complete address.
constexpr std::size_t kPositiveAnswerSize = kFirstAddressOffset + 4;

constexpr uint8_t kEncodedNameLength = 0x20;
constexpr uint16_t kClassIn = 0x0001;
constexpr uint16_t kResponseBit = 0x8000;
constexpr unsigned kOpcodeShift = 11;
constexpr uint16_t kOpcodeMask = 0x0f;
constexpr uint16_t kResultCodeMask = 0x000f;

// Network order puts the high byte first: 0x0120 is written as 0x01, then 0x20.
void WriteUint16(NameQueryRequest& request, std::size_t offset, uint16_t value) {
    request[offset] = static_cast<uint8_t>(value >> 8);
    request[offset + 1] = static_cast<uint8_t>(value & 0xff);
}

// Sixteen letters cover the sixteen values of a half byte, from 'A' for 0 to 'P' for 15.
bool IsNameLetter(uint8_t c) {
    return c >= 'A' && c <= 'P';
}

bool IsControl(uint8_t c) {
    return c < 0x20 || c == 0x7f;
}

// Both bytes must have passed IsNameLetter. 'C' and 'A' stand for 2 and 0 and give 0x20, a space.
uint8_t DecodePair(uint8_t high, uint8_t low) {
    return static_cast<uint8_t>((high - 'A') << 4 | (low - 'A'));
}

}  // namespace

// Needs offset + 1 to lie inside the span; there is no check here.
uint16_t ReadUint16(std::span<const uint8_t> bytes, std::size_t offset) {
    return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

NameField PaddedNameField(std::string_view name) {
    NameField field;
    field.fill(' ');
    std::copy_n(name.begin(), std::min(name.size(), field.size()), field.begin());
    return field;
}

// The name is cut to 15 characters so that the sixteenth byte is free for the suffix. "WORKGROUP"
// becomes its 9 letters, 6 spaces and the suffix.
NameField NameWithSuffix(std::string_view name, uint8_t suffix) {
    NameField field = PaddedNameField(name.substr(0, kNetbiosNameFieldSize - 1));
    field.back() = suffix;
    return field;
}

NameQueryRequest BuildNameQueryRequest(const NameField& field, uint16_t transactionId,
                                       uint16_t flags, uint16_t questionType) {
    // Starting from zeros leaves the counts of answer and other records at 0, as a plain question
    // needs.
    NameQueryRequest request{};
    WriteUint16(request, 0, transactionId);
    WriteUint16(request, kFlagsOffset, flags);
    WriteUint16(request, kQuestionCountOffset, 1);
    request[kNameLengthOffset] = kEncodedNameLength;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The high half of each byte goes first: 0x41 is split into 4 and 1 and written as "EB".
        request[kEncodedNameOffset + 2 * i] = static_cast<uint8_t>('A' + (field[i] >> 4));
        request[kEncodedNameOffset + 2 * i + 1] = static_cast<uint8_t>('A' + (field[i] & 0x0f));
    }
    request[kNameEndOffset] = 0;
    WriteUint16(request, kTypeOffset, questionType);
    WriteUint16(request, kClassOffset, kClassIn);
    return request;
}

// Reads as much of the name as is usable and tolerates a short datagram, unlike
// ParseNameQueryResponse, which rejects a name with one bad letter. It stops at the first space,
// so the padding and a name's part after an inner space are left out.
std::string DecodeAnswerName(std::span<const uint8_t> datagram) {
    std::string name;
    for (std::size_t at = kEncodedNameOffset;
         at + 1 < datagram.size() && at + 1 < kNameEndOffset && name.size() < kNetbiosNameFieldSize;
         at += 2) {
        if (!IsNameLetter(datagram[at]) || !IsNameLetter(datagram[at + 1])) {
            break;
        }
        const uint8_t c = DecodePair(datagram[at], datagram[at + 1]);
        if (c == ' ' || IsControl(c)) {
            break;
        }
        name += static_cast<char>(c);
    }
    return name;
}

bool IsPositiveResponse(std::span<const uint8_t> datagram, uint16_t recordType,
                        std::size_t minimumSize) {
    // Whatever minimum the caller gives, at least 56 bytes are required, because the checks below
    // and the callers read fields up to the data length.
    if (datagram.size() < std::max(minimumSize, kDataLengthOffset + 2)) {
        return false;
    }
    const uint16_t flags = ReadUint16(datagram, kFlagsOffset);
    // Flags of 0x8500 pass: the response bit is set, and opcode and result code are 0. With 0x8503
    // the result code is 3 and the reply is refused. A question section would shift the record
    // away from the fixed offsets, so its count must be 0.
    return (flags & kResponseBit) != 0 && ((flags >> kOpcodeShift) & kOpcodeMask) == 0 &&
           (flags & kResultCodeMask) == 0 && ReadUint16(datagram, kQuestionCountOffset) == 0 &&
           ReadUint16(datagram, kAnswerCountOffset) >= 1 &&
           datagram[kNameLengthOffset] == kEncodedNameLength && datagram[kNameEndOffset] == 0 &&
           ReadUint16(datagram, kTypeOffset) == recordType;
}

bool IsPositiveNameQueryResponse(std::span<const uint8_t> datagram) {
    return IsPositiveResponse(datagram, kQuestionTypeNb, kPositiveAnswerSize) &&
           ReadUint16(datagram, kDataLengthOffset) >= kAddressEntrySize;
}

uint32_t FirstAnswerAddress(std::span<const uint8_t> datagram) {
    uint32_t address = 0;
    // Copying the bytes avoids an unaligned read and leaves the address in network order. The
    // datagram must hold at least 62 bytes.
    std::memcpy(&address, datagram.data() + kFirstAddressOffset, sizeof address);
    return address;
}

std::optional<NameQueryAnswer> ParseNameQueryResponse(std::span<const uint8_t> datagram) {
    if (!IsPositiveNameQueryResponse(datagram)) {
        return std::nullopt;
    }
    NameQueryAnswer answer;
    answer.transactionId = ReadUint16(datagram, 0);
    for (std::size_t i = 0; i < answer.field.size(); ++i) {
        const uint8_t high = datagram[kEncodedNameOffset + 2 * i];
        const uint8_t low = datagram[kEncodedNameOffset + 2 * i + 1];
        if (!IsNameLetter(high) || !IsNameLetter(low)) {
            return std::nullopt;
        }
        answer.field[i] = DecodePair(high, low);
    }
    // The entries the record declares, as far as the datagram holds them.
    const std::size_t declared = ReadUint16(datagram, kDataLengthOffset) / kAddressEntrySize;
    // The size check above guarantees 62 bytes, so the subtraction cannot wrap. If a record
    // declares 18 bytes, or 3 entries, but the datagram has 68, then (68 - 56) / 6 = 2 entries are
    // read.
    const std::size_t present = (datagram.size() - kFirstAddressEntryOffset) / kAddressEntrySize;
    for (std::size_t i = 0; i < std::min(declared, present); ++i) {
        uint32_t address = 0;
        std::memcpy(&address, datagram.data() + kFirstAddressOffset + i * kAddressEntrySize,
                    sizeof address);
        answer.addresses.push_back(address);
    }
    return answer;
}

// Cuts at the first control character, then drops trailing spaces; inner spaces stay, so "MY PC"
// followed by padding gives "MY PC". A field of spaces alone gives an empty text.
std::string NameText(std::span<const uint8_t> name) {
    std::size_t length = 0;
    while (length < name.size() && !IsControl(name[length])) {
        ++length;
    }
    while (length > 0 && name[length - 1] == ' ') {
        --length;
    }
    return std::string(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace nodulex
