/*
 * Checks the text and HTML reports made from hand-built host tables, mostly byte for byte, and
 * then what reaches the disk. MakeTime and Header supply a fixed scan time, so the expected
 * strings can be literals. The formatting tests work in memory; the file tests take
 * FormatTextReport and FormatHtmlReport as the yardstick for what WriteTextReport and
 * WriteHtmlReport leave in a temporary folder. The failure tests look at the false result and also
 * at the folder's entries, where a forgotten temporary file would show.
 */
#include "daemon/reports.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/profile_fixtures.h"

namespace nodulex {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// Takes calendar numbers and converts them to the offsets of std::tm: years count from 1900 and
// months from 0, so 2024 and 3 are stored as 124 and 2. The weekday, day of the year and daylight
// saving flag stay zero.
std::tm MakeTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

const std::string kLongHostName = "host-" + std::string(54, 'a') + ".lan";  // 63 characters

// The fixed time must agree with the date in kHeaderLines and kPageStart. With haveRequester set,
// the HTML page gains its NetBIOS name column; the text report tests leave it false and still
// expect that column.
ReportHeader Header(std::string networkLine, bool haveRequester = false) {
    ReportHeader header;
    header.scanStartTime = MakeTime(2024, 3, 5, 7, 8, 9);
    header.networkLine = std::move(networkLine);
    header.haveRequester = haveRequester;
    return header;
}

// Own loopback address, own LAN address, a section with one host.
void FillSmallTable(HostTable& table) {
    // The arguments are address, MAC address, host name and NetBIOS name. The text report prints
    // the NetBIOS name before the host name, so the last two change places in the expected lines.
    table.AppendRow("127.0.0.1", "", "localhost", "");
    table.AppendRow("192.168.1.5", "0050-56ab-cdef", "scanner.lan", "");
    table.AppendSeparator();
    table.AppendRow("192.168.1.20", "00aa-bb01-0203", kLongHostName, "ABCDEFGHIJKLMNOP");
}

// Holds for a Header call with exactly this network line. Its size is also used to cut the header
// off a report, so a changed header line must be changed here too.
const std::string kHeaderLines =
    "Nodulex 2.8.0 05/03/2024 07:08:09\r\n"
    "Network(s) - 192.168.1.0\r\n"
    "IP address       MAC address   NetBIOS name     Host name\r\n";

TEST(FormatScanTime, TwoDigitFieldsAndFourDigitYear) {
    EXPECT_EQ(FormatScanTime(MakeTime(2024, 3, 5, 7, 8, 9)), "05/03/2024 07:08:09");
    EXPECT_EQ(FormatScanTime(MakeTime(1999, 12, 31, 23, 59, 59)), "31/12/1999 23:59:59");
}

// The columns are 15, 14 and 16 characters wide with one space after each, so a host name starts
// after 48 characters. The separator row has dashes under address, MAC address and host name,
// while its NetBIOS column stays blank.
TEST(FormatTextReport, WritesHeaderAndFixedColumnRows) {
    HostTable table;
    FillSmallTable(table);
    const std::string expected = kHeaderLines +
                                 "127.0.0.1                                       localhost\r\n"
                                 "192.168.1.5     0050-56ab-cdef                  scanner.lan\r\n"
                                 "------------    ------------                    ------------\r\n"
                                 "192.168.1.20    00aa-bb01-0203 ABCDEFGHIJKLMNOP " +
                                 kLongHostName + "\r\n";
    EXPECT_EQ(FormatTextReport(table, Header("Network(s) - 192.168.1.0")), expected);
}

TEST(FormatTextReport, ShortAddressWithEmptyFieldsGivesFiftyCharacters) {
    HostTable table;
    table.AppendRow("10.0.0.1", "", "ab", "");
    const std::string report = FormatTextReport(table, Header("Network(s) - 192.168.1.0"));
    const std::string line = report.substr(kHeaderLines.size());
    // The 7 fills the 8-character address up to 15. The padding adds up to 40, so the line has 8 +
    // 40 + 2 = 50 characters before its line end.
    EXPECT_EQ(line, "10.0.0.1" + std::string(7 + 1 + 14 + 1 + 16 + 1, ' ') + "ab\r\n");
    EXPECT_EQ(line.size(), 50u + 2u);
}

TEST(FormatTextReport, ScanWithoutRowsGivesThreeLines) {
    const HostTable table;
    EXPECT_EQ(FormatTextReport(table, Header("Network(s) - 192.168.1.0")), kHeaderLines);
}

// Names from other machines must not add lines that a client would read as rows.
TEST(FormatTextReport, ControlCharactersInNamesDoNotBreakLines) {
    HostTable table;
    // Each control character becomes one question mark, so CR LF gives two and the text keeps its
    // length. The NetBIOS name is then 14 characters long and is still padded to its 16.
    table.AppendRow("10.0.0.1", "", "a\nb\x1b[2J", "EVIL\r\n10.6.6.6");
    const std::string report = FormatTextReport(table, Header("Network(s) -\r\nX"));
    EXPECT_EQ(report,
              "Nodulex 2.8.0 05/03/2024 07:08:09\r\n"
              "Network(s) -??X\r\n"
              "IP address       MAC address   NetBIOS name     Host name\r\n"
              "10.0.0.1                       EVIL??10.6.6.6   a?b?[2J\r\n");
}

TEST(FormatTextReport, ReportListsAllRowsOfAFullTable) {
    HostTable table;
    while (!table.Full()) {
        table.AppendRow("10.0.0.1", "", "", "");
    }
    const std::string report = FormatTextReport(table, Header("Network(s) -"));
    std::size_t lines = 0;
    // Steps over both characters of each line end. The expected count is the three header lines
    // plus one line for each row the table can hold.
    for (std::size_t at = report.find("\r\n"); at != std::string::npos;
         at = report.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u + static_cast<std::size_t>(kMaxHostRows));
}

class ReportFileTest : public ::testing::Test {
  protected:
    HostTable table_;
    TempFolder folder_;
};

TEST_F(ReportFileTest, AppendTwiceGivesTwoCompleteReports) {
    FillSmallTable(table_);
    const ReportHeader first = Header("Network(s) - 192.168.1.0");
    ReportHeader second = Header("Network(s) - 10.0.0.0");
    // A later time and another network make the two reports differ, so a swapped order or a
    // repeated first report would fail the comparison.
    second.scanStartTime = MakeTime(2024, 3, 5, 7, 23, 9);
    const std::string log = folder_.File("Nodulex.Log");

    ASSERT_TRUE(WriteTextReport(log, ReportMode::Append, table_, first));
    ASSERT_TRUE(WriteTextReport(log, ReportMode::Append, table_, second));

    EXPECT_EQ(ReadText(log), FormatTextReport(table_, first) + FormatTextReport(table_, second));
}

TEST_F(ReportFileTest, ReplaceWritesTheNewReportAndLeavesNoTemporaryFile) {
    FillSmallTable(table_);
    const std::string file = folder_.File("Nodulex.txt");
    // The old content is longer than the new report, so a write over it without truncation would
    // leave a tail of x characters.
    WriteText(file, std::string(10000, 'x'));

    ASSERT_TRUE(WriteTextReport(file, ReportMode::Replace, table_, Header("Network(s) -")));

    EXPECT_EQ(ReadText(file), FormatTextReport(table_, Header("Network(s) -")));
    EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"Nodulex.txt"});
}

TEST_F(ReportFileTest, ReplaceKeepsASymbolicLinkAndReplacesItsFile) {
    const std::string real = folder_.File("real.htm");
    const std::string link = folder_.File("Nodulex.htm");
    WriteText(real, "old");
    std::filesystem::create_symlink(real, link);

    ASSERT_TRUE(WriteTextReport(link, ReportMode::Replace, table_, Header("Network(s) -")));

    // The link has to be checked itself: reading through it would give the same text if it had
    // been replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadText(real), FormatTextReport(table_, Header("Network(s) -")));
}

TEST_F(ReportFileTest, FailedWritesReturnFalseAndLeaveNoTemporaryFile) {
    const std::string folderAsTarget = folder_.File("reports");
    std::filesystem::create_directory(folderAsTarget);
    const std::string missingFolder = folder_.File("missing/Nodulex.txt");

    // One target is a folder, the other lies in a folder that does not exist. The final listing
    // shows that the missing folder was not created on the way.
    for (const std::string& target : {folderAsTarget, missingFolder}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(WriteTextReport(target, ReportMode::Replace, table_, Header("N")));
        EXPECT_FALSE(WriteTextReport(target, ReportMode::Append, table_, Header("N")));
        EXPECT_FALSE(WriteHtmlReport(target, table_, Header("N"), ManufacturerList{}));
    }
    EXPECT_TRUE(std::filesystem::is_directory(folderAsTarget));
    EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"reports"});
}

// Lowers the process's file size limit for one scope, so that writes past it fail with EFBIG.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ kills the process, so it is ignored before the limit drops; a write
        // past the limit then returns an error instead. The destructor goes the other way round
        // and lifts the limit before it restores the handler.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        // Lowers the soft limit and leaves the hard one alone, because a process without
        // privileges may raise its soft limit again but not its hard one.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

// A disk that fills up half way through a report: the reader still finds only whole reports.
TEST_F(ReportFileTest, WriteThatRunsOutOfRoomKeepsTheOldContent) {
    // A text row takes 48 + 63 + 2 = 113 bytes, so 100 rows need 11300, well past the limit of
    // 4096. The first part of the report fits, which makes the write fail midway.
    for (int i = 0; i < 100; ++i) {
        table_.AppendRow("192.168.1.20", "00aa-bb01-0203", kLongHostName, "ABCDEFGHIJKLMNOP");
    }
    const std::string log = folder_.File("Nodulex.Log");
    const std::string text = folder_.File("Nodulex.txt");
    const std::string html = folder_.File("Nodulex.htm");
    for (const std::string& file : {log, text, html}) {
        WriteText(file, "old report\r\n");
    }
    // The results are kept in variables and checked after the block, when the normal limit is
    // back. Starting them as true means that a call left out would fail the test.
    bool appended = true;
    bool replaced = true;
    bool replacedHtml = true;
    {
        const FileSizeLimit limit(4096);
        appended = WriteTextReport(log, ReportMode::Append, table_, Header("N"));
        replaced = WriteTextReport(text, ReportMode::Replace, table_, Header("N"));
        replacedHtml = WriteHtmlReport(html, table_, Header("N"), ManufacturerList{});
    }
    EXPECT_FALSE(appended);
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(replacedHtml);
    for (const std::string& file : {log, text, html}) {
        // For the log this means that the part already appended was taken off again.
        EXPECT_EQ(ReadText(file), "old report\r\n") << file;
    }
    EXPECT_EQ(folder_.Entries().size(), 3u);
}

class HtmlReportTest : public ::testing::Test {
  protected:
    HtmlReportTest() {
        const std::string list = folder_.File("oui.lst");
        // The seven characters before the space match the start of a MAC address, as 0050-56 does
        // for 0050-56ab-cdef. The space stays with the name, which is why the expected cells begin
        // with one.
        WriteText(list, "0050-56 Smith & Jones <Labs>\n00aa-bb \"Quoted\" Maker\n");
        LoadManufacturerList(manufacturers_, list);
        table_.AppendRow("127.0.0.1", "", "localhost", "");
        table_.AppendRow("192.168.1.5", "0050-56ab-cdef", "scanner.lan", "");
        table_.AppendSeparator();
        table_.AppendRow("192.168.1.20", "00aa-bb01-0203", "a&b<c>\"d", "R&D<1>");
        // No list entry matches this address, so its manufacturer cell must be the same filler as
        // for a row without a MAC address.
        table_.AppendRow("10.1.1.9", "0a0b-0c0d-0e0f", "", "");
    }

    TempFolder folder_;
    ManufacturerList manufacturers_;
    HostTable table_;
};

const char kPageStart[] =
    "<html>\r\n<head>\r\n<title>Nodulex 2.8.0 05/03/2024 07:08:09</title>\r\n</head>\r\n"
    "<body>\r\n";
const char kTableStart[] =
    "<table border=\"1\" align=CENTER cellspacing=\"0\" cellpadding=\"5\">\r\n";
const char kPageEnd[] = "</table>\r\n</body>\r\n</html>\r\n";

TEST_F(HtmlReportTest, WithRequesterWritesFiveEscapedCellsPerRow) {
    const ReportHeader header =
        Header("Network(s) - 192.168.1.0     Domain - R&D     Computer - <SRV>", true);
    // Here the host name comes before the NetBIOS name, unlike in the text report. Empty fields
    // hold &nbsp without a semicolon, and that filler must not go through the escaping, which
    // would turn its ampersand into &amp;.
    const std::string expected =
        std::string(kPageStart) +
        "<h3 align=\"CENTER\">Network(s) - 192.168.1.0     Domain - R&amp;D     Computer - "
        "&lt;SRV&gt;</h3>\r\n" +
        kTableStart +
        "<tr><td>IP address</td><td>MAC address</td><td>Host name</td><td>NetBIOS name</td>"
        "<td>Manufacturer</td></tr>\r\n"
        "<tr><td>127.0.0.1</td><td>&nbsp</td><td>localhost</td><td>&nbsp</td>"
        "<td>&nbsp</td></tr>\r\n"
        "<tr><td>192.168.1.5</td><td>0050-56ab-cdef</td><td>scanner.lan</td><td>&nbsp</td>"
        "<td> Smith &amp; Jones &lt;Labs&gt;</td></tr>\r\n"
        "<tr><td>------------</td><td>------------</td><td>------------</td><td>&nbsp</td>"
        "<td>&nbsp</td></tr>\r\n"
        "<tr><td>192.168.1.20</td><td>00aa-bb01-0203</td><td>a&amp;b&lt;c&gt;&quot;d</td>"
        "<td>R&amp;D&lt;1&gt;</td><td> &quot;Quoted&quot; Maker</td></tr>\r\n"
        "<tr><td>10.1.1.9</td><td>0a0b-0c0d-0e0f</td><td>&nbsp</td><td>&nbsp</td>"
        "<td>&nbsp</td></tr>\r\n" +
        kPageEnd;
    EXPECT_EQ(FormatHtmlReport(table_, header, manufacturers_), expected);
}

TEST_F(HtmlReportTest, WithoutRequesterAndListWritesFourCellsAndNoMakers) {
    const std::string page =
        FormatHtmlReport(table_, Header("Network(s) - 192.168.1.0"), ManufacturerList{});
    EXPECT_NE(page.find("<tr><td>IP address</td><td>MAC address</td><td>Host name</td>"
                        "<td>Manufacturer</td></tr>\r\n"),
              std::string::npos);
    // This row has a NetBIOS name in the table, yet without a requester the name is left out
    // together with its heading. The manufacturer column stays, filled with &nbsp because the list
    // is empty.
    EXPECT_NE(page.find("<tr><td>192.168.1.20</td><td>00aa-bb01-0203</td>"
                        "<td>a&amp;b&lt;c&gt;&quot;d</td><td>&nbsp</td></tr>\r\n"),
              std::string::npos);
    std::size_t rows = 0;
    for (std::size_t at = page.find("<tr>"); at != std::string::npos;
         at = page.find("<tr>", at + 1)) {
        const std::string row = page.substr(at, page.find("\r\n", at) - at);
        std::size_t cells = 0;
        for (std::size_t c = row.find("<td>"); c != std::string::npos;
             c = row.find("<td>", c + 1)) {
            ++cells;
        }
        EXPECT_EQ(cells, 4u) << row;
        ++rows;
    }
    // One heading row and five table rows, the separator being one of them.
    EXPECT_EQ(rows, 1u + 5u);
}

TEST_F(HtmlReportTest, ScanWithoutRowsGivesTheHeaderRowOnly) {
    const HostTable empty;
    EXPECT_EQ(FormatHtmlReport(empty, Header("Network(s) -"), manufacturers_),
              std::string(kPageStart) + "<h3 align=\"CENTER\">Network(s) -</h3>\r\n" + kTableStart +
                  "<tr><td>IP address</td><td>MAC address</td><td>Host name</td>"
                  "<td>Manufacturer</td></tr>\r\n" +
                  kPageEnd);
}

TEST_F(HtmlReportTest, WriteReplacesThePage) {
    const std::string file = folder_.File("Nodulex.htm");
    WriteText(file, "old page");
    const ReportHeader header = Header("Network(s) -", true);

    ASSERT_TRUE(WriteHtmlReport(file, table_, header, manufacturers_));

    EXPECT_EQ(ReadText(file), FormatHtmlReport(table_, header, manufacturers_));
}

TEST(EscapeHtml, ReplacesTheFourMarkupCharacters) {
    EXPECT_EQ(EscapeHtml(""), "");
    EXPECT_EQ(EscapeHtml("plain-name.lan"), "plain-name.lan");
    // An ampersand is escaped even where it already begins an entity, so &amp; becomes &amp;amp;.
    // The apostrophe passes unchanged.
    EXPECT_EQ(EscapeHtml("<a href=\"x\">&amp;</a>'"),
              "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'");
}

}  // namespace
}  // namespace nodulex
