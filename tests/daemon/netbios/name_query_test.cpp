/*
 * Checks the bytes of NetBIOS name service requests and the reading of answers to them, with no
 * socket involved. Answers mostly start as recorded datagrams, which small helpers copy and then
 * change, cut or extend, so that a case differs from a real answer at a known offset. The offsets
 * used throughout follow one layout: 12 header bytes, a length byte at 12, 32 name letters from
 * 13, a zero at 45, the type at 46, the record length at 54 and the record data from 56. Changing
 * that layout means changing the offsets in the cases too.
 */
#include "daemon/netbios/name_query.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/host_names.h"
#include "daemon/netbios/node_status.h"
#include "daemon/netbios/recorded_answers.h"

namespace nodulex {
namespace {

using recorded::Hex;

std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Each name byte becomes two letters, one per half byte, counted from 'A': 'S' is 0x53, so 5 gives
// 'F' and 3 gives 'D'. SERVER1 fills 14 letters, and its nine padding spaces (0x20) give nine
// times "CA", 32 letters in all. With 13 bytes before them and 5 after, the request is 50 bytes
// long.
TEST(BuildNameQueryRequest, Server1IsByteForByteTheBroadcastQuery) {
    const NameQueryRequest request = BuildNameQueryRequest(PaddedNameField("SERVER1"));
    std::vector<uint8_t> expected = {0x11, 0x27, 0x01, 0x10, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x20};
    const auto letters = Bytes("FDEFFCFGEFFCDBCACACACACACACACACA");
    expected.insert(expected.end(), letters.begin(), letters.end());
    expected.insert(expected.end(), {0x00, 0x00, 0x20, 0x00, 0x01});
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.end()), expected);
}

// The two builders cut at different lengths: PaddedNameField may fill all 16 bytes with name,
// while NameWithSuffix keeps 15 and gives the last byte to the suffix. That is why the X of
// SALESLONGNAME15X is lost.
TEST(NameFields, PadWithSpacesKeepCaseAndCutLongNames) {
    EXPECT_EQ(PaddedNameField("Server1"), NameWithSuffix("Server1", ' '));
    const NameField sixteen = PaddedNameField("ABCDEFGHIJKLMNOPQRS");  // 19: the first 16
    EXPECT_EQ(std::string(sixteen.begin(), sixteen.end()), "ABCDEFGHIJKLMNOP");
    const NameField group = NameWithSuffix("SALESLONGNAME15X", kWorkstationSuffix);
    EXPECT_EQ(std::string(group.begin(), group.end() - 1), "SALESLONGNAME15");
    EXPECT_EQ(group.back(), 0x00);
}

// A recorded answer with one byte changed.
std::vector<uint8_t> Changed(const char* hex, std::size_t offset, uint8_t value) {
    auto bytes = Hex(hex);
    // at() throws when the offset lies outside the recording, so a mistyped offset fails the test
    // instead of writing past the end.
    bytes.at(offset) = value;
    return bytes;
}

std::vector<uint8_t> Cut(const char* hex, std::size_t size) {
    auto bytes = Hex(hex);
    bytes.resize(size);
    return bytes;
}

TEST(IsPositiveNameQueryResponse, AnswersOfNmbdAndWhatIsNoAnswer) {
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        bool positive;
        const char* ip;
        const char* name;
    };
    // A whole answer with one address takes 62 bytes: two flag bytes at 56 and the address at 58
    // to 61, so a cut to 61 loses its last byte. In byte 2 the top bit marks a response and the
    // next four bits hold the operation: 0x05 has the top bit clear, and 0xad carries operation 5,
    // registration. The low four bits of byte 3 are the result code, so 0x86 reads as result 6.
    const std::vector<Case> cases = {
        {"server name", Hex(recorded::kSalesSrv1Answer), true, "10.77.0.10", "SALESSRV1"},
        {"15 characters", Hex(recorded::kLongNameAnswer), true, "10.77.0.14", "SALESLONGNAME15"},
        {"group name", Hex(recorded::kSalesGroupAnswer), true, "10.77.0.14", "SALES"},
        {"suffix 0x1b", Hex(recorded::kDevMasterAnswer), true, "10.77.0.17", "DEV"},
        {"negative (result 3)", Hex(recorded::kNegativeAnswer), false, "", ""},
        {"one byte short", Cut(recorded::kSalesSrv1Answer, 61), false, "", ""},
        {"header only", Cut(recorded::kSalesSrv1Answer, 12), false, "", ""},
        {"empty", {}, false, "", ""},
        {"a request", Changed(recorded::kSalesSrv1Answer, 2, 0x05), false, "", ""},
        {"registration", Changed(recorded::kSalesSrv1Answer, 2, 0xad), false, "", ""},
        {"result code 6", Changed(recorded::kSalesSrv1Answer, 3, 0x86), false, "", ""},
        {"no answer record", Changed(recorded::kSalesSrv1Answer, 7, 0x00), false, "", ""},
        {"echoes a question", Changed(recorded::kSalesSrv1Answer, 5, 0x01), false, "", ""},
        {"scope after the name", Changed(recorded::kSalesSrv1Answer, 45, 0x04), false, "", ""},
        {"name pointer", Changed(recorded::kSalesSrv1Answer, 12, 0xc0), false, "", ""},
        {"node status type", Changed(recorded::kSalesSrv1Answer, 47, 0x21), false, "", ""},
        {"no address entry", Changed(recorded::kSalesSrv1Answer, 55, 0x00), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A wrong verdict ends the test here, so the address and name are not read from a datagram
        // that was judged differently than expected.
        ASSERT_EQ(IsPositiveNameQueryResponse(c.datagram), c.positive);
        if (c.positive) {
            EXPECT_EQ(DottedAddress(FirstAnswerAddress(c.datagram)), c.ip);
            EXPECT_EQ(DecodeAnswerName(c.datagram), c.name);
        }
    }
}

// A datagram whose letters from offset 13 are `letters`.
std::vector<uint8_t> WithLetters(std::string_view letters) {
    // The 13 zeros stand where the header and the length byte would be. DecodeAnswerName still
    // gives names for such datagrams, so it does not judge the header; that is left to
    // IsPositiveNameQueryResponse.
    const std::string text = std::string(13, '\0') + std::string(letters);
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(DecodeAnswerName, StopsAtSpacesStrangeLettersControlBytesAndTheEnd) {
    // Pairs are decoded from the left, and the first one that cannot be part of a name ends it.
    // "AN" is 0x0d and "AA" is 0x00, so both leave the SERVE already decoded. A full 16
    // characters, or a datagram that ends early, needs no space to finish the name, and one too
    // short to reach offset 13 gives an empty name.
    const struct {
        std::vector<uint8_t> datagram;
        std::string name;
    } cases[] = {
        {WithLetters("FDEFFCFGEFFCDBCACACACACACACACACA"), "SERVER1"},
        {WithLetters("EBECEDEEEFEGEHEIEJEKELEMENEOEPFA"), "ABCDEFGHIJKLMNOP"},  // 16, no space
        {WithLetters("FDEFFCFGEF0CDBCA"), "SERVE"},  // "0" is no name letter
        {WithLetters("FDEFFCFGEFAN"), "SERVE"},      // CR decoded: cut before it
        {WithLetters("FDEFFCFGEFAAFCFC"), "SERVE"},  // NUL decoded
        {WithLetters("FDEFFC"), "SER"},              // the datagram ends
        {WithLetters("FDEFFCF"), "SER"},             // half a pair at the end
        {WithLetters("EHEBFCFCFFFJ"), "GARRUY"},
        {std::vector<uint8_t>(5, 'A'), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeAnswerName(c.datagram), c.name);
    }
}

TEST(ParseNameQueryResponse, GivesTheWholeNameAndEveryAddressPresent) {
    const auto group = ParseNameQueryResponse(Hex(recorded::kSalesGroupAnswer));
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->transactionId, 0x1127);
    EXPECT_EQ(group->field, NameWithSuffix("SALES", 0x00));
    EXPECT_EQ(group->addresses, std::vector<uint32_t>{inet_addr("10.77.0.14")});

    // Two entries declared, one and a half present: only the whole one counts.
    auto twice = Hex(recorded::kSalesGroupAnswer);
    // An address entry takes 6 bytes, two of flags and four of address, so a record length of 12
    // declares two. The four bytes added next leave the second entry two short; the last two, 0x00
    // and 0x0c, complete it as 10.77.0.12.
    twice[55] = 12;
    twice.insert(twice.end(), {0x80, 0x00, 0x0a, 0x4d});
    const auto partial = ParseNameQueryResponse(twice);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->addresses.size(), 1u);
    twice.insert(twice.end(), {0x00, 0x0c});
    EXPECT_EQ(ParseNameQueryResponse(twice)->addresses.size(), 2u);

    // A name that is not 32 name letters is no answer of ours.
    EXPECT_FALSE(ParseNameQueryResponse(Changed(recorded::kSalesGroupAnswer, 20, 'Z')));
    EXPECT_FALSE(ParseNameQueryResponse(Hex(recorded::kNegativeAnswer)));
}

TEST(BuildNodeStatusRequest, AsksForTheWildcardName) {
    const NameQueryRequest request = BuildNodeStatusRequest(0x1128);
    EXPECT_EQ(request[0], 0x11);
    EXPECT_EQ(request[1], 0x28);
    EXPECT_EQ(request[2], 0x00);  // unicast, no recursion
    EXPECT_EQ(request[3], 0x00);
    // The leading space is the length byte 0x20, that is 32, and not part of the name. The
    // wildcard '*' is 0x2a, encoded "CK", and the 15 zero bytes after it become 30 times 'A',
    // unlike the spaces that pad an ordinary name.
    EXPECT_EQ(std::string(request.begin() + 12, request.begin() + 46),
              std::string(" CK") + std::string(30, 'A') + std::string(1, '\0'));
    EXPECT_EQ(request[47], 0x21);
}

TEST(ParseNodeStatusResponse, ListsTheNamesOfARecordedAnswer) {
    const auto status = ParseNodeStatusResponse(Hex(recorded::kDevSrv1Status));
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->names.size(), 6u);
    EXPECT_EQ(status->names[0].name, "DEVSRV1");
    EXPECT_EQ(status->names[0].suffix, 0x00);
    EXPECT_EQ(status->names[3].name, "DEV");
    EXPECT_EQ(status->names[3].flags, 0x8400);  // group, active
    EXPECT_EQ(status->unitId, MacAddress{});
    EXPECT_EQ(UniqueName(*status, 0x20), "DEVSRV1");
    EXPECT_EQ(UniqueName(*status, 0x1b), "DEV");
    // DEV is listed both as a group name and as a unique one, so a lookup needs the suffix and the
    // group flag together.
    EXPECT_EQ(UniqueName(*status, 0x1e), "");  // only a group name has it

    const auto longName = ParseNodeStatusResponse(Hex(recorded::kLongNameStatus));
    ASSERT_TRUE(longName.has_value());
    EXPECT_EQ(UniqueName(*longName, 0x20), "SALESLONGNAME15");
}

// A node status answer built for the cases nmbd does not show: a unit id, odd names.
std::vector<uint8_t> StatusWith(const std::vector<std::pair<std::string, uint16_t>>& names,
                                const std::vector<uint8_t>& tail) {
    // The first 56 bytes keep everything up to the record data, including the type that marks a
    // node status answer. The names written below replace the recorded ones.
    auto bytes = Cut(recorded::kSalesSrv1Status, 56);
    bytes.push_back(static_cast<uint8_t>(names.size()));
    for (const auto& [name, flags] : names) {
        std::string padded = name;
        padded.resize(15, ' ');
        bytes.insert(bytes.end(), padded.begin(), padded.end());
        // Each name gets the same suffix, so a UniqueName lookup for 0x20 has to choose among them
        // by their flags.
        bytes.push_back(0x20);
        bytes.push_back(static_cast<uint8_t>(flags >> 8));
        bytes.push_back(static_cast<uint8_t>(flags));
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    // The length can be set only once the data is complete. One name with a 6-byte tail gives 1
    // count byte, 18 for the name and 6 for the unit id: 25.
    const std::size_t length = bytes.size() - 56;
    bytes[54] = static_cast<uint8_t>(length >> 8);
    bytes[55] = static_cast<uint8_t>(length);
    return bytes;
}

TEST(ParseNodeStatusResponse, UnitIdFlagsAndMalformedAnswers) {
    const std::vector<uint8_t> mac = {0x00, 0x1b, 0x21, 0x4d, 0x00, 0x0a};
    const auto withMac = ParseNodeStatusResponse(StatusWith({{"PC1", 0x0400}}, mac));
    ASSERT_TRUE(withMac.has_value());
    EXPECT_EQ(withMac->unitId, (MacAddress{0x00, 0x1b, 0x21, 0x4d, 0x00, 0x0a}));

    // Two bytes are too few for a 6-byte unit id. The answer still counts, with the id left at
    // zero.
    const auto noUnitId = ParseNodeStatusResponse(StatusWith({{"PC1", 0x0400}}, {0x00, 0x1b}));
    ASSERT_TRUE(noUnitId.has_value());
    EXPECT_EQ(noUnitId->unitId, MacAddress{});

    // Names in conflict or being released are no server names; a control byte cuts a name.
    const auto odd = ParseNodeStatusResponse(StatusWith(
        {{"GONE", 0x1400}, {"CLASH", 0x0c00}, {std::string("EVIL\r\nROW"), 0x0400}}, mac));
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->names[2].name, "EVIL");
    // Flag 0x1000 marks a name being released and 0x0800 one in conflict. GONE and CLASH stay in
    // the list, but the lookup passes over them and reaches the third name.
    EXPECT_EQ(UniqueName(*odd, 0x20), "EVIL");

    // More names declared than the record or the datagram holds.
    auto tooMany = StatusWith({{"PC1", 0x0400}}, mac);
    // Two names need 1 + 2 * 18 = 37 bytes, but the record has 25.
    tooMany[56] = 2;
    EXPECT_FALSE(ParseNodeStatusResponse(tooMany));
    auto shortRecord = StatusWith({{"PC1", 0x0400}}, mac);
    shortRecord[55] = 10;  // RDLENGTH shorter than the one name
    EXPECT_FALSE(ParseNodeStatusResponse(shortRecord));
    EXPECT_FALSE(ParseNodeStatusResponse(Cut(recorded::kSalesSrv1Status, 100)));
    // Nothing is left after the record length, not even the count of names.
    EXPECT_FALSE(ParseNodeStatusResponse(Cut(recorded::kSalesSrv1Status, 56)));
    EXPECT_FALSE(ParseNodeStatusResponse(Hex(recorded::kSalesSrv1Answer)));  // NB, not NBSTAT
    // A count of zero with no unit id is still a well-formed answer, so an empty list must not be
    // taken for a failure.
    EXPECT_TRUE(ParseNodeStatusResponse(StatusWith({}, {})).has_value());
}

}  // namespace
}  // namespace nodulex
