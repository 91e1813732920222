// NetBIOS name service datagrams (RFC 1002): the NAME QUERY REQUEST we send and the parsers of
// the answers. Every parser is a pure function over the received bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/limits.h"

namespace nodulex {

using NameField = std::array<uint8_t, kNetbiosNameFieldSize>;  // 15 characters + suffix
using NameQueryRequest = std::array<uint8_t, kNameQueryRequestSize>;

inline constexpr uint16_t kNameServicePort = 137;            // "netbios-ns"/"udp" by RFC 1002
inline constexpr uint16_t kNameQueryTransactionId = 0x1127;  // the same in every scan query
inline constexpr uint16_t kBroadcastQueryFlags = 0x0110;     // query, recursion desired, broadcast
inline constexpr uint16_t kUnicastQueryFlags = 0x0000;
inline constexpr uint16_t kQuestionTypeNb = 0x0020;      // NB: name to address
inline constexpr uint16_t kQuestionTypeNbstat = 0x0021;  // NBSTAT: node status
inline constexpr uint8_t kServerSuffix = 0x20;           // file server service
inline constexpr uint8_t kWorkstationSuffix = 0x00;      // workstation service, group names

// A name as the scan queries it: its first 16 characters, padded with spaces to 16 bytes (so
// the suffix of a name of up to 15 characters is a space).
NameField PaddedNameField(std::string_view name);
// `name` cut to 15 characters and padded with spaces, then `suffix`.
NameField NameWithSuffix(std::string_view name, uint8_t suffix);

// A query for `field`: 12-byte header with one question, the 32-letter first-level encoding,
// no scope, class IN.
NameQueryRequest BuildNameQueryRequest(const NameField& field,
                                       uint16_t transactionId = kNameQueryTransactionId,
                                       uint16_t flags = kBroadcastQueryFlags,
                                       uint16_t questionType = kQuestionTypeNb);

// The name an answer carries, decoded from the letter pairs at offsets 13..44: decoding stops at
// the first pair that is not two letters 'A'..'P', at the first decoded space or control
// character (none of them is kept), or after 16 bytes.
std::string DecodeAnswerName(std::span<const uint8_t> datagram);

// A positive NAME QUERY RESPONSE whose first answer record holds an address at offset 58: long
// enough, the response bit, opcode 0 (query), result code 0, an answer record, a 32-byte name
// without scope, type NB and room for one address entry.
bool IsPositiveNameQueryResponse(std::span<const uint8_t> datagram);
// The address of the first answer (network byte order); valid only for a positive response.
uint32_t FirstAnswerAddress(std::span<const uint8_t> datagram);

struct NameQueryAnswer {
    uint16_t transactionId = 0;
    NameField field{};                // the answered name, whole
    std::vector<uint32_t> addresses;  // network byte order, every entry the record holds
};
// A positive response with a well-encoded name; std::nullopt for anything else.
std::optional<NameQueryAnswer> ParseNameQueryResponse(std::span<const uint8_t> datagram);

// Readers shared by the name-service parsers; the caller checks that the bytes are there.
uint16_t ReadUint16(std::span<const uint8_t> bytes, std::size_t offset);
// The common checks of a positive response for a 32-byte name without scope: its length, the
// response bit, opcode 0, result code 0, an answer record and its type.
bool IsPositiveResponse(std::span<const uint8_t> datagram, uint16_t recordType,
                        std::size_t minimumSize);
// The text of a 15-byte name as a host gave it: trailing spaces dropped, cut at a control
// character, so that no report line can be broken by it.
std::string NameText(std::span<const uint8_t> name);

}  // namespace nodulex
