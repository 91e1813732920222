// The settings file of --settings: the shipped one, refused lines and files that are no
// settings file, and the line that says when nothing is to be scanned.
#include "daemon/settings_file.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "daemon/settings_load.h"

namespace nodulex {
namespace {

// Gives each test a directory of its own, removed with its contents afterwards, so a test can
// leave FIFOs, links and large files in it.
class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the six X in place, so this has to be a writable
        // array and is copied to dir_ after the call.
        char pattern[] = "/tmp/nodulex-settings-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = dir_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // it before a test opens the path.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

TEST_F(SettingsFileTest, ShippedFileHoldsEveryDefaultAndNothingToScan) {
    std::string error;
    const auto file = ReadSettingsFile(NODULEX_SOURCE_DIR "/data/nodulexd.conf", error);
    ASSERT_TRUE(file) << error;
    // Comparing whole formatted profiles makes a printed default that differs between ScanSettings
    // and the shipped file fail here.
    EXPECT_EQ(FormatSettingsProfile(file->settings), FormatSettingsProfile(ScanSettings{}));
    EXPECT_EQ(file->requested.NumIPaddr, 0);
    const std::string note = NothingToScanNote(file->requested, file->settings, "/etc/x.conf");
    EXPECT_NE(note.find("nodulexctl set 'interface=ADDRESS'"), std::string::npos) << note;
    EXPECT_NE(note.find("/etc/x.conf"), std::string::npos) << note;
}

TEST_F(SettingsFileTest, InterfacesBecomeTheRequestedOnesAndScalarsTheSettings) {
    const std::string path = Write(
        "s.conf", "# comment\nArpTO = 45\ninterface = 10.77.0.2 10-20\nping = 10.78.0.0/30\n");
    std::string error;
    const auto file = ReadSettingsFile(path, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->settings.ArpTO, 45u);
    EXPECT_EQ(file->settings.NumIPaddr, 0);  // live interfaces come from the machine
    ASSERT_EQ(file->requested.NumIPaddr, 1);
    EXPECT_EQ(file->requested.AddrInfoIP[0].address, inet_addr("10.77.0.2"));
    EXPECT_EQ(file->requested.NumIPinterval[0], 1);
    EXPECT_EQ(file->settings.NumPing, 1);
    EXPECT_EQ(NothingToScanNote(file->requested, file->settings, path), "");
    // Either an interface or a ping range is enough to silence the note; with neither it comes
    // back, even for an empty path.
    ScanSettings pingOnly;
    pingOnly.NumPing = 1;
    EXPECT_EQ(NothingToScanNote(RequestedInterfaces{}, pingOnly, ""), "");
    EXPECT_NE(NothingToScanNote(RequestedInterfaces{}, ScanSettings{}, ""), "");
}

TEST_F(SettingsFileTest, FileThatCannotBeUsedGivesOneLineNamingWhy) {
    const std::string bad = Write("bad.conf", "ArpTO = 6\n\nArpTO = 7\nInterval = 3\n");
    const std::string none = Write("none.conf", "# nothing\n\n");
    const std::string profile = Write("p.ini", "[Nodulex]\nArpTO = 06000000\n");
    const std::string fifo = dir_ + "/fifo.conf";
    // No process writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of giving an error.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir_ + "/link.conf";
    // The target is the shipped file, which the first test reads without error, so the refusal is
    // about the link itself.
    std::filesystem::create_symlink(NODULEX_SOURCE_DIR "/data/nodulexd.conf", link);
    // 2 << 20 is 2097152 bytes of comment after a valid first line, so the length is what gets
    // this file refused.
    const std::string big = Write("big.conf", "ArpTO = 6\n" + std::string(2 << 20, '#'));
    struct Case {
        std::string path;
        std::string start;  // what the line starts with
    };
    const Case cases[] = {
        {bad, bad + " line 3: ArpTO:"},
        {none, none + " holds no settings"},
        {profile, profile + " is a profile"},
        {fifo, fifo + " is a FIFO"},
        {link, link + " is a symbolic link"},
        {big, big + " is longer than"},
        {dir_ + "/missing.conf", "cannot read " + dir_ + "/missing.conf: No such file"},
        {dir_, dir_ + " is a directory"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ReadSettingsFile(c.path, error)) << c.path;
        EXPECT_TRUE(error.starts_with(c.start)) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    std::string error;
    ReadSettingsFile(bad, error);
    EXPECT_NE(error.find("(and 1 more refused lines)"), std::string::npos) << error;
}

}  // namespace
}  // namespace nodulex
