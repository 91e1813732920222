#include "daemon/password_file.h"

#include <gtest/gtest.h>

namespace nodulex {
namespace {

TEST(ParsePasswordFile, LineReaderCases) {
    struct Case {
        const char* name;
        std::string text;
        Passwords expected;
    };
    const Case cases[] = {
        {"four lines", "put\nget\nrun\nsee\n", {"put", "get", "run", "see"}},
        {"CR LF line ends", "put\r\nget\r\nrun\r\nsee\r\n", {"put", "get", "run", "see"}},
        {"two lines leave Run and See empty", "put\nget\n", {"put", "get", "", ""}},
        {"last line without line end", "p\ng\nr\nlastone", {"p", "g", "r", "lastone"}},
        {"empty file", "", {"", "", "", ""}},
        {"empty lines", "\n\nrun\n", {"", "", "run", ""}},
        {"20 characters split into Put and Get",
         "0123456789abcdefWXYZ\nrun\nsee\n",
         {"0123456789abcdef", "WXYZ", "run", "see"}},
        // A 16-character password keeps the following lines in place.
        {"16 characters then LF",
         "0123456789abcdef\nget\nrun\nsee\n",
         {"0123456789abcdef", "get", "run", "see"}},
        {"16 characters then CR LF",
         "0123456789abcdef\r\nget\r\nrun\r\nsee\r\n",
         {"0123456789abcdef", "get", "run", "see"}},
        {"15 characters then CR LF",
         "0123456789abcde\r\nget\n",
         {"0123456789abcde", "get", "", ""}},
        {"text after the fourth line ignored", "a\nb\nc\nd\ne\n", {"a", "b", "c", "d"}},
        {"zero byte ends a password", std::string("ab\0cd\nget\n", 10), {"ab", "get", "", ""}},
    };
    for (const Case& c : cases) {
        const Passwords p = ParsePasswordFile(c.text);
        EXPECT_EQ(p.put, c.expected.put) << c.name;
        EXPECT_EQ(p.get, c.expected.get) << c.name;
        EXPECT_EQ(p.run, c.expected.run) << c.name;
        EXPECT_EQ(p.see, c.expected.see) << c.name;
    }
}

TEST(ReadPasswordFile, MissingFileGivesEmptyPasswords) {
    const Passwords p = ReadPasswordFile("/nonexistent/Nodulex.pwd");
    EXPECT_TRUE(p.put.empty() && p.get.empty() && p.run.empty() && p.see.empty());
}

}  // namespace
}  // namespace nodulex
