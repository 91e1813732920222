/*
 * Converts between DNS wire bytes and names held as lists of labels. ParseMessage walks a message
 * with one offset that moves past each question and record, checks that the bytes are there before
 * reading them, and leaves every name to ReadName, which follows compression pointers. BuildQuery
 * writes the same format and points back at name endings it has already written. Helpers split,
 * join and compare names, ignoring case when comparing. No state is kept between calls.
 */
#include "daemon/mdns/dns_message.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace nodulex::mdns {

namespace {

// A length byte with both top bits set starts a two-byte pointer instead of a label; the other 14
// bits are an offset from the start of the message.
constexpr uint8_t kPointerBits = 0xc0;
constexpr uint16_t kPointerMask = 0x3fff;
constexpr std::size_t kQuestionTail = 4;  // type, class
constexpr std::size_t kRecordTail = 10;   // type, class, TTL, data length
constexpr std::size_t kSrvFixed = 6;      // priority, weight, port
constexpr std::size_t kAddressSize = 4;

// Big-endian and unchecked: the caller makes sure that both bytes are there.
uint16_t Read16(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

uint32_t Read32(std::span<const uint8_t> bytes, std::size_t at) {
    return (uint32_t{Read16(bytes, at)} << 16) | Read16(bytes, at + 2);
}

void Append16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xff));
}

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string LowerLabel(std::string_view label) {
    std::string lower(label);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

// The wire length of `name` uncompressed.
std::size_t WireLength(const Name& name) {
    // The 1 is the final zero byte. "printer.local" takes 1 + 8 + 6 = 15 bytes.
    std::size_t length = 1;
    for (const std::string& label : name) {
        length += 1 + label.size();
    }
    return length;
}

bool ValidName(const Name& name) {
    // An empty label must not be written, since its zero length byte would end the name early. A
    // name with no labels passes here; NameFromText refuses that case itself.
    return WireLength(name) <= kMaxNameLength &&
           std::all_of(name.begin(), name.end(), [](const std::string& label) {
               return !label.empty() && label.size() <= kMaxLabelLength;
           });
}

// Reads the name at `at`; `end` gets the offset just after it where it starts (pointers
// followed elsewhere do not move it).
std::optional<Name> ReadName(std::span<const uint8_t> bytes, std::size_t at, std::size_t& end) {
    Name name;
    // Counts the name as if uncompressed, across all jumps, so pointers cannot build one beyond
    // kMaxNameLength.
    std::size_t length = 1;
    int hops = 0;
    bool jumped = false;
    std::size_t position = at;
    for (;;) {
        if (position >= bytes.size()) {
            return std::nullopt;
        }
        const uint8_t first = bytes[position];
        if ((first & kPointerBits) == kPointerBits) {
            if (position + 1 >= bytes.size() || ++hops > kMaxPointerHops) {
                return std::nullopt;
            }
            // The bytes c0 0c, for example, point to offset 12, the first byte after the header.
            const std::size_t target = Read16(bytes, position) & kPointerMask;
            // Only backwards, so that no chain of pointers can come round again.
            if (target >= position) {
                return std::nullopt;
            }
            // Only the first pointer ends the name in place. A name at 40 made of "foo" and a
            // pointer ends at 46: four bytes for the label, two for the pointer.
            if (!jumped) {
                end = position + 2;
                jumped = true;
            }
            position = target;
            continue;
        }
        if ((first & kPointerBits) != 0) {
            return std::nullopt;  // the reserved label kinds
        }
        if (first == 0) {
            if (!jumped) {
                end = position + 1;
            }
            return name;
        }
        // Both top bits are clear and zero was handled above, so `first` is 1 to 63 and needs no
        // test against kMaxLabelLength.
        length += 1 + first;
        if (length > kMaxNameLength || position + 1 + first > bytes.size()) {
            return std::nullopt;
        }
        name.emplace_back(reinterpret_cast<const char*>(bytes.data() + position + 1), first);
        position += 1 + first;
    }
}

}  // namespace

std::optional<Name> NameFromText(std::string_view text) {
    Name name;
    while (!text.empty()) {
        const std::size_t dot = text.find('.');
        // Without a dot this takes all the rest and the loop ends. "a..b" gives an empty label in
        // the middle, which ValidName refuses.
        name.emplace_back(text.substr(0, dot));
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        if (dot != std::string_view::npos && text.empty()) {
            name.emplace_back();  // a trailing '.' leaves an empty label: refused below
        }
    }
    if (name.empty() || !ValidName(name)) {
        return std::nullopt;
    }
    return name;
}

std::string NameText(const Name& name) {
    std::string text;
    for (const std::string& label : name) {
        if (!text.empty()) {
            text += '.';
        }
        text += label;
    }
    return text;
}

bool SameName(const Name& a, const Name& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
               return x.size() == y.size() && LowerLabel(x) == LowerLabel(y);
           });
}

bool EndsWith(const Name& name, const Name& suffix) {
    // Without this the subtraction below would step before the first label.
    if (suffix.size() > name.size()) {
        return false;
    }
    // Whole labels are compared, so "myprinter.local" does not end with "printer.local".
    const Name tail(name.end() - static_cast<std::ptrdiff_t>(suffix.size()), name.end());
    return SameName(tail, suffix);
}

Name ReverseName(uint32_t address) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    return {std::to_string(bytes[3]),
            std::to_string(bytes[2]),
            std::to_string(bytes[1]),
            std::to_string(bytes[0]),
            "in-addr",
            "arpa"};
}

std::optional<std::vector<uint8_t>> BuildQuery(std::span<const Name> questions, uint16_t type,
                                               bool unicastResponse) {
    if (questions.size() > kMaxMessageQuestions) {
        return std::nullopt;
    }
    // The zeros already stand for id 0, the flags of a plain query and no records in the other
    // three sections.
    std::vector<uint8_t> out(kHeaderSize, 0);
    out[5] = static_cast<uint8_t>(questions.size());  // QDCOUNT, below 256
    // Where each suffix already written starts, by its labels in lower case.
    std::map<std::vector<std::string>, std::size_t> written;
    for (const Name& name : questions) {
        if (!ValidName(name)) {
            return std::nullopt;
        }
        std::size_t i = 0;
        // Tries the longest ending first, so a pointer replaces as much as it can. After
        // "_ipp._tcp.local" at offset 12, "_http._tcp.local" writes only "_http" and then c0 11,
        // the pointer to "_tcp.local" at 17.
        for (; i < name.size(); ++i) {
            std::vector<std::string> suffix;
            for (std::size_t j = i; j < name.size(); ++j) {
                suffix.push_back(LowerLabel(name[j]));
            }
            if (const auto found = written.find(suffix); found != written.end()) {
                Append16(out, static_cast<uint16_t>(0xc000 | found->second));
                break;
            }
            // Noted before the label is written, while the size is still the offset of its length
            // byte. An offset beyond 14 bits would not fit a pointer.
            if (out.size() <= kPointerMask) {
                written.emplace(std::move(suffix), out.size());
            }
            out.push_back(static_cast<uint8_t>(name[i].size()));
            out.insert(out.end(), name[i].begin(), name[i].end());
        }
        // A pointer ends a name by itself; the zero byte is due only when every label was written
        // out.
        if (i == name.size()) {
            out.push_back(0);
        }
        Append16(out, type);
        Append16(out,
                 static_cast<uint16_t>(kClassIn | (unicastResponse ? kUnicastResponseBit : 0)));
        if (out.size() > kMaxQuerySize) {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<Message> ParseMessage(std::span<const uint8_t> bytes) {
    if (bytes.size() < kHeaderSize) {
        return std::nullopt;
    }
    Message message;
    message.id = Read16(bytes, 0);
    message.flags = Read16(bytes, 2);
    const std::size_t questions = Read16(bytes, 4);
    // Answers, authorities and additionals share one layout and follow each other, so they are
    // read as a single run.
    const std::size_t records =
        std::size_t{Read16(bytes, 6)} + Read16(bytes, 8) + std::size_t{Read16(bytes, 10)};
    // The counts are only what the sender claims, so they are bounded before any loop runs on
    // them.
    if (questions > kMaxMessageQuestions || records > kMaxMessageRecords) {
        return std::nullopt;
    }
    std::size_t at = kHeaderSize;
    for (std::size_t q = 0; q < questions; ++q) {
        Question question;
        // `at` goes in by value as the start and by reference as the end, so it comes back just
        // past the name.
        auto name = ReadName(bytes, at, at);
        if (!name || at + kQuestionTail > bytes.size()) {
            return std::nullopt;
        }
        question.name = std::move(*name);
        question.type = Read16(bytes, at);
        question.unicastResponse = (Read16(bytes, at + 2) & kUnicastResponseBit) != 0;
        at += kQuestionTail;
        message.questions.push_back(std::move(question));
    }
    for (std::size_t r = 0; r < records; ++r) {
        Record record;
        auto name = ReadName(bytes, at, at);
        if (!name || at + kRecordTail > bytes.size()) {
            return std::nullopt;
        }
        record.name = std::move(*name);
        record.type = Read16(bytes, at);
        // The cache-flush bit has to go first: a class of 0x8001 would otherwise not equal
        // kClassIn and the record would be skipped.
        const uint16_t recordClass = Read16(bytes, at + 2) & kClassMask;
        record.ttl = Read32(bytes, at + 4);
        const std::size_t dataLength = Read16(bytes, at + 8);
        const std::size_t data = at + kRecordTail;
        const std::size_t dataEnd = data + dataLength;
        if (dataEnd > bytes.size()) {
            return std::nullopt;
        }
        // Moved on before the class and type are looked at, so that each `continue` below leaves
        // the offset at the next record.
        at = dataEnd;
        if (recordClass != kClassIn) {
            continue;  // nothing of ours
        }
        std::size_t nameEnd = 0;
        switch (record.type) {
            case kTypeA:
                if (dataLength != kAddressSize) {
                    return std::nullopt;
                }
                // Copied byte by byte, not through Read32, so the address stays in network byte
                // order and can be compared with a socket's address.
                std::copy_n(bytes.data() + data, kAddressSize,
                            reinterpret_cast<uint8_t*>(&record.address));
                break;
            case kTypePtr:
            case kTypeSrv: {
                // An SRV name comes after the six fixed bytes. Requiring a byte beyond them also
                // proves that the port at data + 4 is there.
                const std::size_t nameAt = data + (record.type == kTypeSrv ? kSrvFixed : 0);
                if (nameAt >= dataEnd) {
                    return std::nullopt;
                }
                if (record.type == kTypeSrv) {
                    record.port = Read16(bytes, data + 4);
                }
                // The name is read within the record's data; its pointers may reach back.
                auto target = ReadName(bytes.first(dataEnd), nameAt, nameEnd);
                // The name must fill the data exactly. PTR data of just c0 0c has length 2, and
                // the name's end is data + 2 wherever the pointer leads.
                if (!target || nameEnd != dataEnd) {
                    return std::nullopt;
                }
                record.target = std::move(*target);
                break;
            }
            default:
                continue;  // TXT and the rest: read over
        }
        // Only A, PTR and SRV records of class IN get here; a `continue` inside the switch goes on
        // to the next record.
        message.records.push_back(std::move(record));
    }
    return message;
}

}  // namespace nodulex::mdns
