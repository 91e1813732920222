// The few DNS messages multicast DNS and DNS-SD need: a query of several questions of one
// type, and a response's records (PTR, SRV, A; the others skipped). Pure code: bytes in,
// bytes out, every size bounded, no name pointer followed forward or more than a few times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nodulex::mdns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypePtr = 12;
inline constexpr uint16_t kTypeTxt = 16;
inline constexpr uint16_t kTypeSrv = 33;
inline constexpr uint16_t kClassIn = 1;
// The top bit of a question's class asks for a unicast answer (QU); of a record's class, it
// tells caches to flush: the class proper is the other 15 bits.
inline constexpr uint16_t kUnicastResponseBit = 0x8000;
inline constexpr uint16_t kClassMask = 0x7fff;
inline constexpr uint16_t kResponseFlag = 0x8000;  // QR in the header's flags

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxLabelLength = 63;
// A name's length as it travels uncompressed, its length bytes and final zero included.
inline constexpr std::size_t kMaxNameLength = 255;
// Compression pointers followed in one name; each must also point before the label it
// replaces, so that none can loop.
inline constexpr int kMaxPointerHops = 16;
// Records (answers, authorities, additionals) and questions read from one message; a message
// that claims more is refused.
inline constexpr std::size_t kMaxMessageRecords = 256;
inline constexpr std::size_t kMaxMessageQuestions = 64;
// A query we build fits one Ethernet frame without fragments (1500 - IPv4 and UDP headers).
inline constexpr std::size_t kMaxQuerySize = 1472;

// A name as its labels, each 1 to kMaxLabelLength bytes, any bytes (a DNS-SD instance's label
// may hold spaces and dots).
using Name = std::vector<std::string>;

struct Question {
    Name name;
    uint16_t type = 0;
    bool unicastResponse = false;
};

struct Record {
    Name name;
    uint16_t type = 0;
    uint32_t ttl = 0;
    Name target;           // PTR: the name it points to; SRV: the host
    uint16_t port = 0;     // SRV
    uint32_t address = 0;  // A, network byte order
};

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> records;  // answers, authorities and additionals, in their order

    bool IsResponse() const { return (flags & kResponseFlag) != 0; }
};

// "printer.local" as labels; std::nullopt when a label is empty or too long, or the name too
// long. The labels are taken as they are, split at each '.'.
std::optional<Name> NameFromText(std::string_view text);
// The labels joined by '.'.
std::string NameText(const Name& name);
// Whether two names are the same in DNS's sense: ASCII letters compared without case.
bool SameName(const Name& a, const Name& b);
// Whether `name` ends with `suffix` (whole labels).
bool EndsWith(const Name& name, const Name& suffix);

// The reverse name of an IPv4 address (network byte order): "4.3.2.1.in-addr.arpa".
Name ReverseName(uint32_t address);

// A query (id 0, as multicast DNS asks) of `questions`, each of `type`, class IN, the QU bit
// set when `unicastResponse`; names after the first are compressed against earlier ones.
// std::nullopt when a name is not valid or the message would exceed kMaxQuerySize.
std::optional<std::vector<uint8_t>> BuildQuery(std::span<const Name> questions, uint16_t type,
                                               bool unicastResponse);

// Reads a whole message; std::nullopt when anything in it is malformed or beyond the bounds
// (records of other types are read over, their data unread).
std::optional<Message> ParseMessage(std::span<const uint8_t> bytes);

}  // namespace nodulex::mdns
