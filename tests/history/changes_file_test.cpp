// The changes file's lines, as scripts read them.
#include "history/changes_file.h"

#include <gtest/gtest.h>

namespace nodulex::history {
namespace {

TEST(ChangesFile, OneTabSeparatedLinePerChangeWithEveryFieldInItsPlace) {
    Change moved;
    moved.kind = ChangeKind::kMoved;
    // The identity has no column of its own. The test sets it equal to the MAC so that the reading
    // back below, which compares whole changes, can restore it from the MAC column.
    moved.identity = moved.mac = "0050-5600-000a";
    moved.ip = "10.0.0.9";
    moved.netbiosName = "PC1";
    moved.hostName = "pc1.lan";
    moved.vendor = "VMware, Inc.";
    moved.oldIp = "10.0.0.1";
    Change changed;
    changed.kind = ChangeKind::kMacChanged;
    changed.identity = changed.mac = "0050-5600-000b";
    changed.ip = "10.0.0.2";
    changed.oldMac = "0050-5600-000c";
    Change conflict;
    conflict.kind = ChangeKind::kConflict;
    conflict.identity = conflict.mac = "0050-5600-000d";
    conflict.ip = "10.0.0.3";
    conflict.vendor = "VMware, Inc.";
    conflict.answers = {{"0050-5600-000d", "VMware, Inc."}, {"0200-5e10-000a", ""}};
    Change renamed;
    renamed.kind = ChangeKind::kRenamed;
    renamed.identity = renamed.mac = "0050-5600-000e";
    renamed.ip = "10.0.0.4";
    renamed.mdnsName = "printer-3f.local";
    renamed.oldMdnsName = "printer-2f.local";
    EXPECT_EQ(
        ChangesFileText({moved, changed, conflict, renamed}),
        "moved\t00:50:56:00:00:0a\t10.0.0.9\tPC1\tpc1.lan\tVMware, Inc.\t\t10.0.0.1\t\t\t\t\t\n"
        "mac-changed\t00:50:56:00:00:0b\t10.0.0.2\t\t\t\t00:50:56:00:00:0c\t\t\t\t\t\t\n"
        "conflict\t00:50:56:00:00:0d\t10.0.0.3\t\t\tVMware, Inc.\t\t\t\t\t"
        "00:50:56:00:00:0d VMware, Inc.|02:00:5e:10:00:0a\t\t\n"
        "renamed\t00:50:56:00:00:0e\t10.0.0.4\t\t\t\t\t\t\t\t\t"
        "printer-3f.local\tprinter-2f.local\n");
    EXPECT_EQ(ChangesFileText({}), "");
    // Read back, MACs as the history stores them.
    for (const Change& c : {moved, changed, conflict, renamed}) {
        // Each change is written alone here. The last character is the line's newline, which is
        // cut because the parser takes a line without it.
        const std::string line = ChangesFileText({c});
        EXPECT_EQ(ParseChangeLine(line.substr(0, line.size() - 1)), c);
    }
    // A line of the ten fields before the answers is read as well.
    const auto tenFields = ParseChangeLine("moved\t0050-5600-000a\t10.0.0.9\t\t\t\t\t10.0.0.1\t\t");
    ASSERT_TRUE(tenFields.has_value());
    EXPECT_EQ(tenFields->mac, "0050-5600-000a");
    EXPECT_EQ(tenFields->oldIp, "10.0.0.1");
    // And one of the eleven before the mDNS names.
    const auto elevenFields = ParseChangeLine(
        "conflict\t0050-5600-000d\t10.0.0.3\t\t\t\t\t\t\t\t00:50:56:00:00:0d|02:00:5e:10:00:0a");
    ASSERT_TRUE(elevenFields.has_value());
    // These answers are MACs without vendors; the one '|' between them still makes two.
    EXPECT_EQ(elevenFields->answers.size(), 2u);
    EXPECT_EQ(elevenFields->mdnsName, "");
}

TEST(ChangesFile, NamesFromTheNetworkCannotAddFieldsOrLines) {
    Change renamed;
    renamed.kind = ChangeKind::kRenamed;
    // Without a MAC the IP address is the identity: the second column stays empty and the parser
    // takes the identity from the third.
    renamed.identity = renamed.ip = "10.0.0.3";
    renamed.netbiosName = "EVIL\tNAME";
    renamed.hostName = "a\nb\rc";
    // The length is given because a plain literal would end at the zero byte, leaving "x". With 3
    // the string holds x, zero and y, and the zero is written as '?'.
    renamed.oldHostName = std::string("x\0y", 3);
    renamed.mdnsName = "tab\there.local";
    renamed.oldMdnsName = "line\nend.local";
    const std::string text = ChangesFileText({renamed});
    EXPECT_EQ(
        text,
        "renamed\t\t10.0.0.3\tEVIL?NAME\ta?b?c\t\t\t\t\tx?y\t\ttab?here.local\tline?end.local\n");
    const auto back = ParseChangeLine(text.substr(0, text.size() - 1));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->identity, "10.0.0.3");
    // Nor can a vendor add answers.
    EXPECT_EQ(
        AnswersField({{"0050-5600-000d", "A|B\tC"}, {"0050-5600-000e", "D"}}, MacSpelling::kReport),
        "0050-5600-000d A?B?C|0050-5600-000e D");
}

TEST(ChangesFile, LinesThatAreNoChangesAreRefused) {
    // By their tabs these have one field, one, nine, twelve and ten. Nine is below the ten that
    // are read, twelve falls between eleven and the full thirteen, and the last has a length that
    // is read but a kind that is refused.
    for (const char* line : {"", "new", "new\t\t\t\t\t\t\t\t", "new\t\t\t\t\t\t\t\t\t\t\t",
                             "appeared\t\t\t\t\t\t\t\t\t"}) {
        EXPECT_FALSE(ParseChangeLine(line).has_value()) << line;
    }
    // Ten tabs make eleven fields, a length that is read, and an empty MAC does no harm when the
    // address is there.
    EXPECT_TRUE(ParseChangeLine("gone\t\t10.0.0.4\t\t\t\t\t\t\t\t").has_value());
}

}  // namespace
}  // namespace nodulex::history
