// The multicast DNS codec and what the scan keeps of responses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/limits.h"
#include "daemon/mdns/answer_collector.h"
#include "daemon/mdns/dns_message.h"
#include "daemon/mdns/service_kinds.h"

namespace nodulex::mdns {
namespace {

using Bytes = std::vector<uint8_t>;

// The address is kept as its four network-order bytes lie in memory on a little-endian machine:
// the lowest byte, 0x0a, is the leading 10, and 0x0c is the trailing 12.
constexpr uint32_t kPrinter = 0x0c004d0a;  // 10.77.0.12
constexpr uint32_t kOther = 0x10004d0a;    // 10.77.0.16

// Taking ints lets callers mix literals with computed values such as type >> 8 in one brace list
// without narrowing errors; each value is cut to its low eight bits.
void Append(Bytes& out, std::initializer_list<int> bytes) {
    for (const int b : bytes) {
        out.push_back(static_cast<uint8_t>(b));
    }
}

// Writes the name uncompressed, each label after its length and a zero at the end: "a.local"
// becomes 1, a, 5, local, 0, nine bytes. Tests that need a compression pointer or an invalid label
// write those bytes by hand instead.
void AppendName(Bytes& out, const std::string& text) {
    const Name name = NameFromText(text).value();
    for (const std::string& label : name) {
        out.push_back(static_cast<uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
}

// A response of `records`, each already encoded.
Bytes Response(const std::vector<Bytes>& records) {
    Bytes out;
    // The twelve header bytes: id 0, flags 0x8400 for an authoritative response, then four
    // two-byte counts. The answer count sits at offsets 6 and 7 with its high byte fixed at 0, so
    // this builder can state at most 255 records. The malformed cases below patch those two
    // offsets.
    Append(out, {0, 0, 0x84, 0, 0, 0, 0, static_cast<int>(records.size()), 0, 0, 0, 0});
    for (const Bytes& record : records) {
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

// After the owner come the type, class 0x8001 (internet with the cache-flush bit), a lifetime of
// 120 seconds and a two-byte length taken from the data, so the length agrees with what follows.
Bytes RecordOf(const std::string& owner, uint16_t type, const Bytes& data) {
    Bytes out;
    AppendName(out, owner);
    Append(out, {type >> 8, type & 0xff, 0x80, 1, 0, 0, 0, 120, static_cast<int>(data.size() >> 8),
                 static_cast<int>(data.size() & 0xff)});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Ptr(const std::string& owner, const std::string& target) {
    Bytes data;
    AppendName(data, target);
    return RecordOf(owner, kTypePtr, data);
}

Bytes Srv(const std::string& owner, const std::string& host) {
    // Priority 0 and weight 0, then the port in network order: 2 * 256 + 0x77 = 631, which the
    // reading test expects back.
    Bytes data{0, 0, 0, 0, 2, 0x77};
    AppendName(data, host);
    return RecordOf(owner, kTypeSrv, data);
}

Bytes A(const std::string& owner, uint32_t address) {
    // Copying the bytes in memory order gives wire order without a swap, because the address
    // constants are already held in network order.
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    return RecordOf(owner, kTypeA, {b[0], b[1], b[2], b[3]});
}

TEST(MdnsMessage, AQueryOfSeveralReverseNamesIsCompressedAndReadsBack) {
    const std::vector<Name> names{ReverseName(kPrinter), ReverseName(kOther)};
    const auto query = BuildQuery(names, kTypePtr, true);
    // Uncompressed, each name takes 25 bytes (3 + 2 + 3 + 3 + 8 + 5 for its labels and 1 for the
    // end) and 4 more for type and class. Two such questions make 58 bytes, so the bound of 56
    // fails when nothing is shared.
    ASSERT_TRUE(query);
    // The second name's "in-addr.arpa" is a pointer to the first's.
    EXPECT_LT(query->size(), kHeaderSize + 2 * (24 + 4));
    const auto read = ParseMessage(*query);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->IsResponse());
    ASSERT_EQ(read->questions.size(), 2u);
    EXPECT_EQ(NameText(read->questions[1].name), "16.0.77.10.in-addr.arpa");
    EXPECT_TRUE(read->questions[1].unicastResponse);
    EXPECT_EQ(read->questions[1].type, kTypePtr);
}

TEST(MdnsMessage, RecordsOfEachKindAreRead) {
    const auto read =
        ParseMessage(Response({Ptr("_ipp._tcp.local", "Office._ipp._tcp.local"),
                               Srv("Office._ipp._tcp.local", "printer.local"),
                               RecordOf("Office._ipp._tcp.local", kTypeTxt, {3, 'a', '=', 'b'}),
                               A("printer.local", kPrinter)}));
    ASSERT_TRUE(read);
    // Four records go in and the TXT one is dropped without failing the message, so the A record,
    // fourth on the wire, is found at index 2.
    ASSERT_EQ(read->records.size(), 3u) << "TXT is read over";
    EXPECT_EQ(read->records[0].target.front(), "Office");
    EXPECT_EQ(NameText(read->records[1].target), "printer.local");
    EXPECT_EQ(read->records[1].port, 631);
    EXPECT_EQ(read->records[2].address, kPrinter);
}

TEST(MdnsMessage, MalformedMessagesAreRefused) {
    const Bytes good = Response({Ptr("a.local", "b.local")});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Eleven bytes are one short of the header; the second case loses the last byte of the
    // record's data while its stated length stays the same.
    std::vector<Case> cases{{"a short header", Bytes(good.begin(), good.begin() + 11)},
                            {"a record cut short", Bytes(good.begin(), good.end() - 1)}};
    Bytes loop = Response({});
    // An empty Response states no answers, so the count is raised by hand; otherwise nothing would
    // make the parser read the record appended next.
    loop[7] = 1;
    Append(loop, {0xc0, 12, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0});  // points at itself
    cases.push_back({"a pointer to itself", loop});
    Bytes forward = Response({});
    forward[7] = 1;
    // The record starts at offset 12, so its pointer leads to offset 14, just behind itself. The
    // zero there would end the name at once: this case is about direction, not about looping.
    Append(forward, {0xc0, 14, 0, 0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0});
    cases.push_back({"a pointer forward", forward});
    Bytes longLabel = Response({});
    longLabel[7] = 1;
    // A label holds at most 63 bytes, and a length byte of 64 has the top bits 01, neither a plain
    // length nor a pointer. All 64 bytes follow, so the message is not simply cut short.
    longLabel.push_back(64);
    longLabel.insert(longLabel.end(), 64, 'x');
    Append(longLabel, {0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0});
    cases.push_back({"a label of 64 bytes", longLabel});
    Bytes longName = Response({});
    longName[7] = 1;
    // Each label is valid by itself, but five of them make 5 * 64 + 1 = 321 bytes, so it is the
    // total length that must be refused.
    for (int i = 0; i < 5; ++i) {
        longName.push_back(63);
        longName.insert(longName.end(), 63, 'x');
    }
    Append(longName, {0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0});
    cases.push_back({"a name above 255 bytes", longName});
    Bytes many = good;
    // Setting the high byte of the count makes it 0xff01, 65281 answers, while a single record
    // follows.
    many[6] = 0xff;
    cases.push_back({"too many records", many});
    Bytes badA = Response({RecordOf("a.local", kTypeA, {1, 2, 3})});
    cases.push_back({"an A record of 3 bytes", badA});
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseMessage(c.bytes)) << c.what;
    }
    // The unpatched message still parses, so the refusals of cases derived from it come from their
    // changes and not from a fault in the helpers.
    EXPECT_TRUE(ParseMessage(good));
}

TEST(MdnsAnswers, ReverseNamesCountFromTheirAddressOrItsNameRecordOnly) {
    struct Case {
        const char* what;
        uint32_t source;
        std::vector<Bytes> records;
        std::string expected;  // the printer's mdnsName
    };
    const std::string printerReverse = NameText(ReverseName(kPrinter));
    // kOther is a known row as well, so being known is not enough to name the printer. Its claim
    // is dropped in the second case and kept in the third, where an A record in the same message
    // gives proxy.local the printer's address.
    const std::vector<Case> cases{
        {"from the address",
         kPrinter,
         {Ptr(printerReverse, "printer-2f.local")},
         "printer-2f.local"},
        {"from another host", kOther, {Ptr(printerReverse, "forged.local")}, ""},
        {"from another host with the name's A record",
         kOther,
         {Ptr(printerReverse, "proxy.local"), A("proxy.local", kPrinter)},
         "proxy.local"},
        {"from a host that is no row", 0x63004d0a, {Ptr(printerReverse, "x.local")}, ""},
        {"for an address not asked",
         kOther,
         {Ptr(NameText(ReverseName(0x01020304)), "x.local")},
         ""},
    };
    for (const Case& c : cases) {
        // The first list holds the rows, the second the addresses whose reverse names were asked.
        // A new collector for each case keeps one case's names out of the next.
        AnswerCollector collector({kPrinter, kOther}, {kPrinter});
        collector.Take(c.source, *ParseMessage(Response(c.records)));
        const auto results = collector.Results();
        const auto printer = results.find(kPrinter);
        // A printer without an entry and one with an empty name both count as unnamed here.
        EXPECT_EQ(printer == results.end() ? "" : printer->second.mdnsName, c.expected) << c.what;
        EXPECT_EQ(results.count(0x01020304), 0u) << c.what;
    }
}

TEST(MdnsAnswers, ServicesGoToTheHostTheirSrvAndARecordsNameAndAreBounded) {
    AnswerCollector collector({kPrinter, kOther}, {});
    const auto types = collector.Take(
        kOther, *ParseMessage(Response({Ptr("_services._dns-sd._udp.local", "_ipp._tcp.local"),
                                        Ptr("_services._dns-sd._udp.local", "_ssh._tcp.local"),
                                        Ptr("_services._dns-sd._udp.local", "not-a-type.local")})));
    // Take hands back the service types the response lists; the third target does not have the
    // form of one and is left out.
    ASSERT_EQ(types.size(), 2u);
    // From kOther, but its SRV's host is the printer.
    collector.Take(kOther, *ParseMessage(Response({Ptr("_ipp._tcp.local", "Office._ipp._tcp.local"),
                                                   Srv("Office._ipp._tcp.local", "p.local"),
                                                   A("p.local", kPrinter)})));
    // With the long name inserted later, 41 instances go in. They must outnumber kMaxHostServices
    // for the size check below to prove a bound, so raising that limit means raising this count.
    std::vector<Bytes> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(Ptr("_ssh._tcp.local", "shell " + std::to_string(i) + "._ssh._tcp.local"));
    }
    // An instance name of the longest label, and a name to keep longer than that.
    std::string longName = "x";
    std::string twoByteCharacters;
    // Each \xc3\xa9 is one character of two bytes. longName ends at 1 + 31 * 2 = 63 bytes, exactly
    // a full label; twoByteCharacters ends at 62 * 2 = 124, and its byte 63 is the first half of a
    // character.
    for (int i = 0; i < 31; ++i) {
        longName += "\xc3\xa9";
        twoByteCharacters += "\xc3\xa9\xc3\xa9";
    }
    // Put first so that the bound cannot drop it. It is expected at index 0 although "x" sorts
    // after "shell", so services stay in order of arrival.
    many.insert(many.begin(), Ptr("_ssh._tcp.local", longName + "._ssh._tcp.local"));
    collector.Take(kOther, *ParseMessage(Response(many)));
    const auto results = collector.Results();
    const history::Discovery& printer = results.at(kPrinter);
    EXPECT_EQ(printer.services, (std::vector<history::Service>{{"_ipp._tcp", "Office"}}));
    EXPECT_EQ(printer.kind, "printer");
    // These instances came with no SRV record, so they are credited to the sender.
    const history::Discovery& other = results.at(kOther);
    EXPECT_EQ(other.services.size(), kMaxHostServices);
    EXPECT_EQ(other.services[0].instance, longName);
    EXPECT_EQ(KeptName(twoByteCharacters).size(), 62u) << "cut before the character over 63 bytes";
    EXPECT_EQ(KeptName("a\nb"), "a?b");
    EXPECT_EQ(other.kind, "computer");
}

TEST(MdnsKinds, TheMostTellingTypeDecides) {
    struct Case {
        std::vector<std::string> types;
        std::string kind;
    };
    // The first case lists _http._tcp before _ipp._tcp and is still a printer, so position does
    // not decide. Combinations matter too: _raop._tcp alone is a speaker but with _airplay._tcp
    // media, and _smb._tcp gives a NAS or a computer depending on its companion.
    const std::vector<Case> cases{
        {{"_http._tcp", "_ipp._tcp"}, "printer"},
        {{"_raop._tcp"}, "speaker"},
        {{"_raop._tcp", "_airplay._tcp"}, "media"},
        {{"_googlecast._tcp"}, "media"},
        {{"_smb._tcp", "_afpovertcp._tcp"}, "NAS"},
        {{"_smb._tcp", "_ssh._tcp"}, "computer"},
        {{"_hap._tcp"}, "smart home"},
        {{"_rtsp._tcp"}, "camera"},
        {{"_http._tcp"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<history::Service> services;
        for (const std::string& type : c.types) {
            services.push_back({type, "x"});
        }
        EXPECT_EQ(KindOf(services), c.kind) << c.types.front();
    }
}

}  // namespace
}  // namespace nodulex::mdns
