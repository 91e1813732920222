/*
 * Checks the low-level reading of a result file: splitting text into lines and cutting a line into
 * its fixed columns. ReadAll runs a ResultLineReader over a string in memory until it yields no
 * more, so line ends and length limits can be tested without a file on disk. ParseResultRow and
 * HasNetbiosColumn are tested on single lines that have already lost their line end.
 */
#include "common/result_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace nodulex {
namespace {

// Every line the reader yields for `text`.
std::vector<std::string> ReadAll(std::string text, std::size_t limit = kResultLineLimit) {
    std::vector<std::string> lines;
    // The stream reads straight from the buffer of `text`, which is why the string is a non-const
    // copy that stays alive until fclose.
    std::FILE* file = fmemopen(text.data(), text.size(), "r");
    if (file == nullptr) {
        ADD_FAILURE() << "fmemopen";
        return lines;
    }
    ResultLineReader reader(file);
    // ReadLine returning false ends the loop; an empty line still returns true and is collected as
    // "".
    for (std::string line; reader.ReadLine(line, limit);) {
        lines.push_back(line);
    }
    std::fclose(file);
    return lines;
}

TEST(ParseResultRow, TakesTheFixedColumnsAsTheyStand) {
    struct Case {
        std::string line;
        ResultRow row;
    };
    const std::string longName(70, 'n');
    const Case cases[] = {
        {"10.77.0.10      0000-0c4d-000a NODE10           pc010.nodulex.test",
         {"10.77.0.10     ", "0000-0c4d-000a", "NODE10          ", "pc010.nodulex.test"}},
        // The line ends where the host name would start: the host name is empty.
        {"10.77.0.12      0003-934d-000c                  ",
         {"10.77.0.12     ", "0003-934d-000c", "                ", ""}},
        {"------------    ------------                    ------------",
         {"------------   ", "------------  ", "                ", "------------"}},
        {"10.1.2.3        0000-0c", {"10.1.2.3       ", "0000-0c", "", ""}},
        {"10.1.2.3", {"10.1.2.3", "", "", ""}},
        {"", {"", "", "", ""}},
        {std::string(48, ' ') + longName,
         {std::string(15, ' '), std::string(14, ' '), std::string(16, ' '),
          longName.substr(0, 63)}},
    };
    for (const Case& c : cases) {
        const ResultRow row = ParseResultRow(c.line);
        EXPECT_EQ(row.ip, c.row.ip) << c.line;
        EXPECT_EQ(row.mac, c.row.mac) << c.line;
        EXPECT_EQ(row.netbiosName, c.row.netbiosName) << c.line;
        EXPECT_EQ(row.hostName, c.row.hostName) << c.line;
    }
}

TEST(HasNetbiosColumn, OnlyWhenTheNetworkLineNamesADomain) {
    EXPECT_FALSE(HasNetbiosColumn("Network(s) - 10.77.0.0 10.78.0.10-10.78.0.12"));
    // The word alone is not enough: here "Domain" directly follows the dash, without the gap of
    // the real layout.
    EXPECT_FALSE(HasNetbiosColumn("Network(s) -Domain - X"));
    EXPECT_TRUE(
        HasNetbiosColumn("Network(s) - 10.77.0.0     Domain - WORKGROUP     Computer - PC"));
}

TEST(ResultLineReader, DropsEitherLineEnd) {
    EXPECT_EQ(ReadAll("one\r\ntwo\nthree"), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(ReadAll("\r\n\n"), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(ReadAll(""), std::vector<std::string>{});
    // A CR that does not end a line is text.
    EXPECT_EQ(ReadAll("a\rb\r\r\nc\r"), (std::vector<std::string>{"a\rb\r", "c\r"}));
}

TEST(ResultLineReader, LongerLineComesBackInPieces) {
    // With a limit of 3 the seven letters come back as 3 + 3 + 1, and the line end is dropped from
    // the last piece only.
    EXPECT_EQ(ReadAll("abcdefg\r\nxy\r\n", 3), (std::vector<std::string>{"abc", "def", "g", "xy"}));
    // The CR after the fourth character ends no line, so it must not be lost: it opens the next
    // piece.
    EXPECT_EQ(ReadAll("abcd\rxy\n", 4), (std::vector<std::string>{"abcd", "\rxy"}));
    EXPECT_EQ(ReadAll("abcd\r", 4), (std::vector<std::string>{"abcd", "\r"}));
}

TEST(ResultLineReader, LineOfExactlyTheLimitKeepsItsLineEnd) {
    // The line end after a full piece belongs to that piece. If it were left unread, an extra
    // empty line would appear between "abc" and "xy".
    EXPECT_EQ(ReadAll("abc\r\nxy\r\n", 3), (std::vector<std::string>{"abc", "xy"}));
    EXPECT_EQ(ReadAll("abc\nxy", 3), (std::vector<std::string>{"abc", "xy"}));
    // A network line of the full 255 characters: the column header stays the third line.
    const std::string network = "Network(s) -" + std::string(243, 'x');
    // "Network(s) -" has 12 characters, and 12 + 243 = 255. One extra empty piece here would shift
    // the header and the rows down by a line.
    const auto lines = ReadAll("title\r\n" + network + "\r\nheader\r\nrow\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"title", network, "header", "row"}));
}

}  // namespace
}  // namespace nodulex
