/*
 * Checks how password text is split into the Put, Get, Run and See fields and which operator notes
 * a real file leads to. The first test feeds strings straight to ParsePasswordFile; the others go
 * through ReadPasswordFile, whose result carries the passwords and a problem text that
 * PasswordFileNotes turns into start-up lines. The note cases share one temporary path, which is
 * cleared before each case and removed at the end.
 */
#include "daemon/password_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace nodulex {
namespace {

TEST(ParsePasswordFile, LineReaderCases) {
    struct Case {
        const char* name;
        std::string text;
        Passwords expected;
    };
    // A field holds at most 16 characters, and a longer line runs on into the next field: of
    // 0123456789abcdefWXYZ, Put takes 0123456789abcdef, Get takes WXYZ, and the next line is then
    // Run. A line of exactly 16 must consume its own line end, or Get would come out empty. The
    // zero-byte row passes the length 10 because a plain C string would stop after ab.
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
    const PasswordFile file = ReadPasswordFile("/nonexistent/Nodulex.pwd");
    const Passwords& p = file.passwords;
    EXPECT_TRUE(p.put.empty() && p.get.empty() && p.run.empty() && p.see.empty());
    EXPECT_EQ(file.problem, "not found");
}

// The start-up lines on real files: a port command without a password refuses every request,
// and the operator hears of it, as of a file that others can read.
TEST(PasswordFileNotes, SayWhichCommandsAreClosedAndWhenOthersCanReadTheFile) {
    // mkdtemp overwrites the X characters in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/nodulex-pwd-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string name = dir + "/Nodulex.pwd";
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file; "/": a directory of that name
        mode_t mode;
        std::vector<std::string> notes;
    };
    // The expected notes contain `name`, so the table can only be built once the directory exists.
    // Modes 0600 and 0400 give no note, while one group bit (0640) or one bit for others (0602) is
    // enough for the warning.
    const Case cases[] = {
        {"four passwords, owner only", "put\nget\nrun\nsee\n", 0600, {}},
        {"owner may only read", "put\nget\nrun\nsee\n", 0400, {}},
        {"no file",
         std::nullopt,
         0,
         {"cannot read " + name + " (not found): every request is refused"}},
        {"a directory of that name",
         "/",
         0700,
         {"cannot read " + name + " (not a plain file): every request is refused"}},
        {"empty Get line, no See line",
         "put\n\nrun\n",
         0600,
         {"no password for Get in " + name + ": Get requests are refused",
          "no password for See in " + name + ": See requests are refused"}},
        {"CR LF only is an empty line",
         "\r\nget\nrun\nsee",
         0600,
         {"no password for Put in " + name + ": Put requests are refused"}},
        {"a 16-character line keeps the next in place",
         "0123456789abcdef\nget\nrun\nsee\n",
         0600,
         {}},
        {"readable by the group",
         "put\nget\nrun\nsee\n",
         0640,
         {name + " is open to group or others; chmod 600 it"}},
        {"writable by others",
         "put\nget\nrun\nsee\n",
         0602,
         {name + " is open to group or others; chmod 600 it"}},
    };
    for (const Case& c : cases) {
        // The previous case may have left a file or a directory here; both must go, since mkdir
        // fails on an existing name and the no-file case needs the path absent.
        std::system(("rm -rf '" + name + "'").c_str());
        if (c.text == "/") {
            ASSERT_EQ(mkdir(name.c_str(), c.mode), 0);
        } else if (c.text) {
            // The temporary stream closes at the end of this statement, so the text is written out
            // before the mode changes. chmod then sets the exact mode, whatever the umask allowed
            // at creation.
            std::ofstream(name, std::ios::binary) << *c.text;
            ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
        }
        EXPECT_EQ(PasswordFileNotes(ReadPasswordFile(name)), c.notes) << c.name;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace nodulex
