/*
 * Checks the way from a text report to a ScanResult and on to JSON and CSV. The helpers build
 * reports in the daemon's column layout, and Makers supplies the manufacturer list that
 * ReadScanResult needs to turn MAC prefixes into vendor names. The first tests cover how sections
 * and the network line are read and which texts are refused; the later ones compare the written
 * output, its time zone and its escaping character by character. The zone tests change TZ for the
 * whole process, so their fixture puts the old value back after each case.
 */
#include "common/result_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

namespace nodulex {
namespace {

// A report line as the daemon writes it: "%-15s %-14s %-16s %s".
std::string Row(const std::string& ip, const std::string& mac, const std::string& netbios,
                const std::string& host) {
    // The three padded columns and their blanks take 48 characters, which leaves room for a host
    // name of 109 before the CRLF. A longer one would be cut by snprintf and lose its line end.
    char line[160];
    // The widths are minimums: an empty field becomes blanks and keeps the later columns in place,
    // while one that is too long pushes them to the right.
    std::snprintf(line, sizeof line, "%-15s %-14s %-16s %s\r\n", ip.c_str(), mac.c_str(),
                  netbios.c_str(), host.c_str());
    return line;
}

// Dashes stand in the address, MAC and host columns, and the NetBIOS column stays blank.
std::string Separator() {
    return Row("------------", "------------", "", "------------");
}

// Rows bring their own CRLF, so they are appended as they are, and an empty string gives a report
// that ends after the column headings.
std::string Report(const std::string& networkLine, const std::string& rows) {
    return "Nodulex 2.8.0 05/03/2024 07:08:09\r\n" + networkLine +
           "\r\nIP address       MAC address   NetBIOS name     Host name\r\n" + rows;
}

// A manufacturer list of two makers, in a file of its own.
class Makers {
  public:
    Makers() {
        // This has to be a writable array, because mkstemp replaces the six X's in place.
        char name[] = "/tmp/nodulex-makers-XXXXXX";
        const int fd = mkstemp(name);
        // mkstemp is used only to create a file with an unused name; the stream below opens it
        // again by path.
        close(fd);
        path_ = name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the list is loaded from it.
        std::ofstream(path_) << "0004-ac Maker One\n0050-56 Maker, \"Two\"\n";
        LoadManufacturerList(list_, path_);
    }
    ~Makers() { std::remove(path_.c_str()); }
    // The reference is valid only as long as the Makers object, so the tests keep that object in a
    // local variable.
    const ManufacturerList& list() const { return list_; }

  private:
    std::string path_;
    ManufacturerList list_;
};

TEST(ResultModel, SectionsFollowTheNetworkLine) {
    const Makers makers;
    // Two single addresses in the network line mean two interfaces, so the rows run: own, ARP of
    // the first, ARP of the second, ping. The MACs come in mixed case and in groups of four
    // digits; 0010-5a is in neither line of the maker list.
    const std::string report = Report(
        "Network(s) - 192.168.1.0 10.0.0.0 10.9.0.1-10.9.0.9     Domain - SALES     Computer - "
        "FILESRV1",
        Row("192.168.1.5", "0004-ac12-3456", "", "me.example") + Row("127.0.0.1", "", "", "") +
            Separator() + Row("192.168.1.7", "0050-56AB-CDEF", "SALESSRV1", "srv.example") +
            Row("192.168.1.8", "0010-5a00-0001", "", "") + Separator() + Separator() +
            Row("10.9.0.2", "", "", "far.example"));
    std::string error;
    const std::optional<ScanResult> result = ReadScanResult(report, makers.list(), &error);
    // A fatal assertion, since the lines below dereference the optional.
    ASSERT_TRUE(result.has_value()) << error;
    EXPECT_EQ(result->title, "Nodulex 2.8.0");
    // The report puts the day first: 05/03/2024 is 5 March.
    EXPECT_EQ(result->scannedAt, "2024-03-05T07:08:09");
    EXPECT_EQ(result->networks, (std::vector<std::string>{"192.168.1.0", "10.0.0.0"}));
    EXPECT_EQ(result->pingRanges, (std::vector<std::string>{"10.9.0.1-10.9.0.9"}));
    EXPECT_EQ(result->domain, "SALES");
    EXPECT_EQ(result->computer, "FILESRV1");
    ASSERT_EQ(result->hosts.size(), 5u);  // separators are no hosts
    // The index is streamed into each check because a failure is reported at a line in this
    // lambda, which does not tell which host was meant.
    const auto expect = [&](std::size_t i, HostSection section, const char* ip, const char* mac,
                            const char* vendor, const char* netbios, const char* host) {
        const ResultHost& h = result->hosts[i];
        EXPECT_EQ(h.section, section) << i;
        EXPECT_EQ(h.ip, ip) << i;
        EXPECT_EQ(h.mac, mac) << i;
        EXPECT_EQ(h.vendor, vendor) << i;
        EXPECT_EQ(h.netbiosName, netbios) << i;
        EXPECT_EQ(h.hostName, host) << i;
    };
    expect(0, HostSection::Own, "192.168.1.5", "00:04:ac:12:34:56", "Maker One", "", "me.example");
    expect(1, HostSection::Own, "127.0.0.1", "", "", "", "");
    expect(2, HostSection::Arp, "192.168.1.7", "00:50:56:ab:cd:ef", "Maker, \"Two\"", "SALESSRV1",
           "srv.example");
    expect(3, HostSection::Arp, "192.168.1.8", "00:10:5a:00:00:01", "", "", "");
    // The second interface's section is empty; the third separator opens the ping section.
    expect(4, HostSection::Ping, "10.9.0.2", "", "", "", "far.example");
}

// The first section is the program's own host even here. With no single address in the network
// line there is no ARP section to come, so both separators lead to ping sections.
TEST(ResultModel, WithoutInterfacesEverySectionIsAPingSection) {
    const Makers makers;
    const std::optional<ScanResult> result = ReadScanResult(
        Report("Network(s) - 10.9.0.1-10.9.0.9 10.8.0.1-10.8.0.2",
               Row("10.9.0.1", "", "", "") + Separator() + Row("10.9.0.2", "", "", "") +
                   Separator() + Row("10.8.0.2", "", "", "")),
        makers.list());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->networks.empty());
    EXPECT_FALSE(result->domain.has_value());
    ASSERT_EQ(result->hosts.size(), 3u);
    EXPECT_EQ(result->hosts[0].section, HostSection::Own);
    EXPECT_EQ(result->hosts[1].section, HostSection::Ping);
    EXPECT_EQ(result->hosts[2].section, HostSection::Ping);
}

// The texts are: nothing at all, a report that stops before the column headings, a settings file,
// a second line that is not a network line, and a column heading cut short.
TEST(ResultModel, TextThatIsNoResultIsRefused) {
    const Makers makers;
    for (const std::string& text :
         {std::string(), std::string("Nodulex 2.8.0 05/03/2024 07:08:09\r\nNetwork(s) -\r\n"),
          std::string("[Nodulex]\nArpTO = 06000000\nAutoRun = 00\n"), Report("Networks", ""),
          std::string("a\nNetwork(s) -\nIP addr\n")}) {
        // Declared inside the loop, so that a message left by one text cannot satisfy the check
        // for the next.
        std::string error;
        EXPECT_FALSE(ReadScanResult(text, makers.list(), &error).has_value()) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(ResultModel, JsonHoldsEveryFieldAndNullsWhatIsMissing) {
    ScanResult result;
    // The result is built by hand and scannedAt stays unset, so the expected null times do not
    // depend on the zone of the machine that runs the test.
    result.title = "Nodulex 2.8.0 garbled";  // no time
    result.networks = {"10.77.0.0"};
    // An empty domain and the computer that was never set both have to come out as null.
    result.domain = "";  // a network line whose domain part names none
    // The comma in the vendor and the quote in the NetBIOS name make the two formats differ: JSON
    // escapes the quote with a backslash, CSV doubles it and puts both fields in quotes.
    result.hosts.push_back({HostSection::Arp, "10.77.0.10", "00:50:56:00:0a:0b", "VMware, Inc.",
                            "PC\"1", "pc1.example"});
    result.hosts.push_back({HostSection::Ping, "10.78.0.10", "", "", "", ""});
    EXPECT_EQ(
        WriteResultJson(result),
        "{\n"
        "  \"title\": \"Nodulex 2.8.0 garbled\",\n"
        "  \"scanned_at\": null,\n"
        "  \"time_zone\": null,\n"
        "  \"networks\": [\"10.77.0.0\"],\n"
        "  \"ping_ranges\": [],\n"
        "  \"domain\": null,\n"
        "  \"computer\": null,\n"
        "  \"hosts\": [\n"
        "    {\"section\": \"arp\", \"ip\": \"10.77.0.10\", \"mac\": \"00:50:56:00:0a:0b\", "
        "\"vendor\": \"VMware, Inc.\", \"netbios_name\": \"PC\\\"1\", \"host_name\": "
        "\"pc1.example\"},\n"
        "    {\"section\": \"ping\", \"ip\": \"10.78.0.10\", \"mac\": null, \"vendor\": null, "
        "\"netbios_name\": null, \"host_name\": null}\n"
        "  ]\n"
        "}\n");
    // Same fields in the same order as above, with a blank where the line breaks were and a single
    // newline at the end.
    EXPECT_EQ(WriteResultJson(result, JsonLayout::kOneLine),
              "{\"title\": \"Nodulex 2.8.0 garbled\", \"scanned_at\": null, \"time_zone\": null, "
              "\"networks\": [\"10.77.0.0\"], \"ping_ranges\": [], \"domain\": null, "
              "\"computer\": null, \"hosts\": [{\"section\": \"arp\", \"ip\": \"10.77.0.10\", "
              "\"mac\": \"00:50:56:00:0a:0b\", \"vendor\": \"VMware, Inc.\", \"netbios_name\": "
              "\"PC\\\"1\", \"host_name\": \"pc1.example\"}, {\"section\": \"ping\", \"ip\": "
              "\"10.78.0.10\", \"mac\": null, \"vendor\": null, \"netbios_name\": null, "
              "\"host_name\": null}]}\n");
    // CSV carries the hosts alone, without title, time or networks. Lines end in CRLF, and a
    // missing value is an empty field, hence the four commas at the end of the ping row.
    EXPECT_EQ(WriteResultCsv(result),
              "section,ip,mac,vendor,netbios_name,host_name\r\n"
              "arp,10.77.0.10,00:50:56:00:0a:0b,\"VMware, Inc.\",\"PC\"\"1\",pc1.example\r\n"
              "ping,10.78.0.10,,,,\r\n");
}

// The daemon's time has no zone in the report; the reader adds what its own zone makes of it.
struct ZoneCase {
    // POSIX counts the offset westwards, so its sign is the reverse of the one in the output:
    // CET-1 gives +01:00, and <-0330>3:30 gives -03:30.
    const char* zone;  // a POSIX TZ, so that the case needs no zone database
    const char* line;  // line 1 of the result
    // This and timeZone are JSON text with the quotes included, so that a null can be told from a
    // string.
    const char* scannedAt;
    const char* timeZone;
};

class ScanTimeZone : public testing::TestWithParam<ZoneCase> {
  protected:
    void SetUp() override {
        const char* was = std::getenv("TZ");
        // Copied into a string, because the setenv below may invalidate the pointer that getenv
        // returned.
        saved_ = was != nullptr ? std::optional<std::string>(was) : std::nullopt;
        setenv("TZ", GetParam().zone, 1);
        // Makes the C library take over the changed TZ at once.
        tzset();
    }
    void TearDown() override {
        // An unset TZ must be unset again and not set to "": unset means the system's default
        // zone, empty means UTC.
        saved_ ? setenv("TZ", saved_->c_str(), 1) : unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// The report has headings but no hosts, and still counts as a result. The default layout ends each
// of these fields with a comma and a newline, so the search matches the whole value and not just
// its beginning.
TEST_P(ScanTimeZone, CarriesTheOffsetOfTheReadersZone) {
    const Makers makers;
    const std::optional<ScanResult> result = ReadScanResult(
        std::string(GetParam().line) +
            "\r\nNetwork(s) - 10.77.0.0\r\nIP address       MAC address   NetBIOS name     "
            "Host name\r\n",
        makers.list());
    ASSERT_TRUE(result.has_value());
    const std::string json = WriteResultJson(*result);
    EXPECT_NE(json.find(std::string("\"scanned_at\": ") + GetParam().scannedAt + ",\n"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(std::string("\"time_zone\": ") + GetParam().timeZone + ",\n"),
              std::string::npos)
        << json;
}

// The CET rule switches on the last Sundays of March and October. In 2024 summer time began on 31
// March, so 5 March gets +01:00 and 1 July +02:00. A title without a time gives null for the zone
// too, even though TZ is set.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanTimeZone,
    testing::Values(ZoneCase{"UTC0", "Nodulex 2.8.0 05/03/2024 07:08:09",
                             "\"2024-03-05T07:08:09+00:00\"", "\"UTC\""},
                    ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3", "Nodulex 2.8.0 05/03/2024 07:08:09",
                             "\"2024-03-05T07:08:09+01:00\"", "\"CET\""},
                    ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3", "Nodulex 2.8.0 01/07/2024 23:59:59",
                             "\"2024-07-01T23:59:59+02:00\"", "\"CEST\""},
                    ZoneCase{"<-0330>3:30", "Nodulex 2.8.0 31/12/2024 00:00:00",
                             "\"2024-12-31T00:00:00-03:30\"", "\"-0330\""},
                    ZoneCase{"UTC0", "Nodulex 2.8.0 garbled", "null", "null"}));

// A text with its expected forms. The JSON form includes the enclosing quotes, which JsonString
// adds itself; the CSV form has them only where a comma or a quote in the text calls for them.
struct Escape {
    const char* text;
    const char* json;
    const char* csv;
};

class Escaping : public testing::TestWithParam<Escape> {};

// JSON keeps every character, escaped; CSV shows control characters as '?' and puts "'" before
// what a spreadsheet would take for a formula.
TEST_P(Escaping, KeepsOutputValidAndReadable) {
    EXPECT_EQ(JsonString(GetParam().text), GetParam().json);
    EXPECT_EQ(CsvField(GetParam().text), GetParam().csv);
}

// The formula check looks at the first character only: "+1" gets the apostrophe, " =1" does not. A
// leading tab or CR counts as well and still turns into '?', so "\t=1" becomes "'?=1". For bytes
// that are no UTF-8, each is converted by itself: C0 80 becomes U+00C0 and U+0080, written C3 80
// C2 80. Some literals are split after a \x escape because a following digit such as the 2 in "2J"
// would be read as part of the hex number.
INSTANTIATE_TEST_SUITE_P(
    Table, Escaping,
    testing::Values(
        Escape{"plain.example", "\"plain.example\"", "plain.example"}, Escape{"", "\"\"", ""},
        Escape{"a,b", "\"a,b\"", "\"a,b\""},
        Escape{"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \"\"hi\"\"\""},
        Escape{"back\\slash", "\"back\\\\slash\"", "back\\slash"},
        Escape{"a\r\nb", "\"a\\r\\nb\"", "a??b"}, Escape{"b\t\b\f", "\"b\\t\\b\\f\"", "b???"},
        Escape{"\x01\x1f\x7f\x1b[2J", "\"\\u0001\\u001f\\u007f\\u001b[2J\"", "????[2J"},
        // What a spreadsheet would take for a formula, and what it would not.
        Escape{"=HYPERLINK(\"http://x.example/\",\"pc20\")",
               "\"=HYPERLINK(\\\"http://x.example/\\\",\\\"pc20\\\")\"",
               "\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"pc20\"\")\""},
        Escape{"+1", "\"+1\"", "'+1"}, Escape{"-2+3", "\"-2+3\"", "'-2+3"},
        Escape{"@SUM(A1)", "\"@SUM(A1)\"", "'@SUM(A1)"}, Escape{"\t=1", "\"\\t=1\"", "'?=1"},
        Escape{"\r=1", "\"\\r=1\"", "'?=1"}, Escape{"pc-20=x@y", "\"pc-20=x@y\"", "pc-20=x@y"},
        Escape{" =1", "\" =1\"", " =1"}, Escape{"'=1", "\"'=1\"", "'=1"},
        // Valid UTF-8 stays as it is.
        Escape{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
               "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
               "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Bytes that are no UTF-8 are taken as Latin-1.
        Escape{"caf\xe9", "\"caf\xc3\xa9\"", "caf\xc3\xa9"},
        // ... and the C1 controls they give, as '?' in CSV.
        Escape{"\xc0\x80", "\"\xc3\x80\xc2\x80\"", "\xc3\x80?"},                      // overlong
        Escape{"\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\"", "\xc3\xad\xc2\xa0?"},  // surrogate
        Escape{"\xf4\x90\x80\x80", "\"\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\"",
               "\xc3\xb4???"},                                    // beyond U+10FFFF
        Escape{"\xe2\x82", "\"\xc3\xa2\xc2\x82\"", "\xc3\xa2?"},  // cut short
        Escape{"\xc2\x9b"
               "2J",
               "\"\xc2\x9b"
               "2J\"",
               "?2J"}));  // CSI as UTF-8

}  // namespace
}  // namespace nodulex
