// Names from other machines as the text output and the option checks see them.
#include "common/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace nodulex {
namespace {

struct PrintableCase {
    std::string text;
    std::string shown;  // PrintableUtf8
    bool printable;     // IsPrintableUtf8
};

class Printable : public testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, ControlCharactersShowAsQuestionMarks) {
    EXPECT_EQ(PrintableUtf8(GetParam().text), GetParam().shown);
    EXPECT_EQ(IsPrintableUtf8(GetParam().text), GetParam().printable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Printable,
    testing::Values(PrintableCase{"", "", true}, PrintableCase{"pc1.example", "pc1.example", true},
                    PrintableCase{"Z\xc3\xbcrich \xe2\x82\xac", "Z\xc3\xbcrich \xe2\x82\xac", true},
                    // An escape sequence that would clear the screen, a line end that would
                    // forge a row.
                    PrintableCase{"\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J", false},
                    PrintableCase{"pc1\nforged row", "pc1?forged row", false},
                    PrintableCase{std::string("a\0b", 3), "a?b", false},
                    PrintableCase{"\x7f", "?", false},
                    // C1 controls, as UTF-8 and as the Latin-1 bytes that ToUtf8 turns into them.
                    PrintableCase{"\xc2\x9b"
                                  "2J",
                                  "?2J", false},
                    PrintableCase{"\x9b"
                                  "2J",
                                  "?2J", false},
                    PrintableCase{"\xc2\xa0", "\xc2\xa0", true},  // no-break space: printable
                    // No UTF-8: shown as Latin-1, refused where a name must be UTF-8.
                    PrintableCase{"Z\xfcrich", "Z\xc3\xbcrich", false},
                    PrintableCase{"\xed\xa0\x80", "\xc3\xad\xc2\xa0?", false}));

TEST(PrintableLines, KeepsLineEndsAndShowsOtherControlsAsQuestionMarks) {
    EXPECT_EQ(PrintableLines("a\r\nb\nc"), "a\r\nb\nc");
    EXPECT_EQ(PrintableLines("a\x1b[2Jb\tc\rd\r"), "a?[2Jb?c?d?");
    EXPECT_EQ(PrintableLines("caf\xe9\r\n"), "caf\xe9\r\n");  // a DOS code page's byte stays
}

}  // namespace
}  // namespace nodulex
