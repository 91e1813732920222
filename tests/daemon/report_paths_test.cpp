// The daemon's own files against hostile settings and planted links: which report paths are
// refused, what takes their place, and what the completion step writes when links have been
// planted at the names of its own files.
#include "daemon/report_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/scan_completion.h"
#include "daemon/scan_fixture.h"
#include "tests/common/profile_fixtures.h"

namespace nodulex {
namespace {

namespace fs = std::filesystem;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

constexpr char kSecret[] = "put\nget\nrun\nsee\n";

void SetPath(char (&field)[kPathSize], const std::string& path) {
    std::snprintf(field, kPathSize, "%s", path.c_str());
}

// A working directory with the daemon's files, one of them (oui.lst) a link to a shared list
// as the package installs it, and folders and links of an operator's around it.
class ReportPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"Nodulex.pwd", "NODULEX.INI", "NodulexP.cmd", "services",
                                 "Nodulex.Log", "Nodulex-20240305-070809.Log"}) {
            WriteText(work_.File(name), kSecret);
        }
        WriteText(shared_.File("oui.lst"), "0000-0c Cisco\n");
        fs::create_symlink(shared_.File("oui.lst"), work_.path() / "oui.lst");
        fs::create_directories(work_.path() / "sub");
        fs::create_directories(work_.path() / "www");
        fs::create_symlink(work_.path(), work_.path() / "here");  // a link to the folder
        fs::create_symlink("../Nodulex.pwd", work_.path() / "www/index.htm");
        fs::create_symlink("../Nodulex-20240305-070809.Log", work_.path() / "www/log.txt");
        fs::create_symlink(work_.File("www/index.htm"), work_.path() / "chain.htm");
        WriteText(work_.File("www/page.htm"), "<html>");
        fs::create_symlink("www/page.htm", work_.path() / "published.htm");
        fs::create_hard_link(work_.File("Nodulex.pwd"), shared_.File("hard.htm"));
    }

    TempFolder work_;
    TempFolder shared_;
};

TEST_F(ReportPathsTest, PathsThatLeadToAnOwnFileAreRefused) {
    const std::string work = work_.path().string();
    struct Case {
        std::string path;
        bool refused;
    };
    const Case cases[] = {
        // The daemon's own names, however the folder is written.
        {"Nodulex.pwd", true},
        {"NODULEX.INI", true},
        {"NODULEX.CFG", true},  // not there yet: the name decides
        {"NodulexP.cmd", true},
        {"services", true},
        {"oui.lst", true},
        {"Nodulex.Log", true},
        {"Nodulex-20240305-070809.Log", true},
        {"Nodulex-29991231-235959.Log", true},  // a later scan's log
        {"Nodulex-spool.dat", true},            // scans waiting for the database
        {"Nodulex-spool.dat.tmp", true},
        {"./Nodulex.pwd", true},
        {"./sub/../NODULEX.INI", true},
        {"sub//..//services", true},
        {work + "/Nodulex.pwd", true},
        {work + "/sub/../NODULEX.CFG", true},
        {"here/Nodulex.pwd", true},  // through a link to the folder
        {work + "/here/oui.lst", true},
        // Links that lead to an own file, and own files reached by another name.
        {"www/index.htm", true},
        {"chain.htm", true},
        {"www/log.txt", true},
        {shared_.File("oui.lst"), true},   // the file the working directory's link names
        {shared_.File("hard.htm"), true},  // a hard link to the password file
        // Everything else an operator may name.
        {"", false},
        {"Nodulex.htm", false},
        {"Nodulex.txt", false},
        {"published.htm", false},  // a link to a page of the operator's
        {"www/page.htm", false},
        {"sub/Nodulex.pwd", false},  // another folder's file of that name
        {"nodulex.pwd", false},      // another name on a case-sensitive file system
        {"NODULEX.ini", false},
        {"Nodulex.pwd.bak", false},
        {"Nodulex-2024.Log", false},
        {"Nodulex-20240305-070809.log", false},
        {"missing/Nodulex.pwd", false},
        {"sub", false},
        {"/dev/null", false},
        {shared_.File("page.htm"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WritesOwnFile(c.path, work), c.refused) << c.path;
    }
}

TEST_F(ReportPathsTest, RefusedPathGivesWayToTheDefaultAndIsToldOnStandardError) {
    ScanSettings settings;
    SetPath(settings.HTMLpath, "./sub/../NODULEX.INI");
    SetPath(settings.TEXTpath, "Nodulex.pwd");
    ::testing::internal::CaptureStderr();
    RefuseOwnFileReportPaths(settings, work_.path().string());
    const std::string told = ::testing::internal::GetCapturedStderr();

    EXPECT_STREQ(settings.HTMLpath, "Nodulex.htm");
    EXPECT_STREQ(settings.TEXTpath, "Nodulex.txt");
    EXPECT_EQ(told,
              "nodulexd: HTMLpath \"./sub/../NODULEX.INI\" leads to one of the daemon's own files: "
              "the HTML report goes to \"Nodulex.htm\" instead\n"
              "nodulexd: TEXTpath \"Nodulex.pwd\" leads to one of the daemon's own files: the "
              "text report goes to \"Nodulex.txt\" instead\n");

    // Accepted paths stay as they are, and nothing is told.
    SetPath(settings.HTMLpath, "published.htm");
    ::testing::internal::CaptureStderr();
    RefuseOwnFileReportPaths(settings, work_.path().string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(settings.HTMLpath, "published.htm");
}

// A link planted at the default name too: no report at all, and a path sent from the network
// cannot add lines of its own to standard error.
TEST_F(ReportPathsTest, WhenTheDefaultLeadsToAnOwnFileTooNoReportIsWritten) {
    fs::create_symlink("Nodulex.pwd", work_.path() / "Nodulex.htm");
    fs::create_symlink("Nodulex.pwd", work_.path() / "a\nnodulexd: forged\r");
    const std::string work = work_.path().string();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SafeReportPath(kHtmlPathSetting, "NODULEX.INI", work), std::nullopt);
    EXPECT_EQ(SafeReportPath(kHtmlPathSetting, "Nodulex.htm", work), std::nullopt);
    EXPECT_EQ(SafeReportPath(kTextPathSetting, "a\nnodulexd: forged\r", work), "Nodulex.txt");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "nodulexd: HTMLpath \"NODULEX.INI\" leads to one of the daemon's own files: no HTML "
              "report is written\n"
              "nodulexd: HTMLpath \"Nodulex.htm\" leads to one of the daemon's own files: no HTML "
              "report is written\n"
              "nodulexd: TEXTpath \"a?nodulexd: forged?\" leads to one of the daemon's own files: "
              "the text report goes to \"Nodulex.txt\" instead\n");
}

// The completion step in a working directory where links were planted after the settings were
// loaded: at the per-scan log's name, at the common log and at the two result files. Over two
// scans nothing outside is written, the per-scan log is a file of its own and "See" gets it.
class PlantedLinksTest : public fakes::ScanFixture {
  protected:
    static bool IsLink(const std::string& name) {
        struct stat info {};
        return lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
};

TEST_F(PlantedLinksTest, CompletionWritesNothingThroughThem) {
    const TempFolder outside;
    const std::string victim = outside.File("victim");
    WriteText(victim, kSecret);
    WriteText("Nodulex.pwd", kSecret);
    state_->viewPortActive = true;
    state_->settings.AutoLog = 1;
    state_->settings.CommonLog = 1;
    state_->settings.CreateHTML = 1;
    state_->settings.AutoSave = 1;
    SetPath(state_->settings.TEXTpath, "result.txt");
    fs::create_symlink(victim, kCommonLog);
    fs::create_symlink("Nodulex.pwd", "Nodulex.htm");  // the default name
    fs::create_symlink("Nodulex.pwd", "result.txt");   // the operator's name

    for (int second = 8; second <= 9; ++second) {
        SCOPED_TRACE(second);
        state_->scan.scanStartTime = {};
        state_->scan.scanStartTime.tm_year = 2024 - 1900;
        state_->scan.scanStartTime.tm_mon = 2;
        state_->scan.scanStartTime.tm_mday = 5;
        state_->scan.scanStartTime.tm_sec = second;
        const std::string log = PerScanLogName(state_->scan.scanStartTime);
        fs::create_symlink(victim, log);

        ::testing::internal::CaptureStderr();
        CompleteScan(*state_);
        const std::string told = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(ReadText(victim), kSecret);
        EXPECT_EQ(ReadText("Nodulex.pwd"), kSecret);
        EXPECT_FALSE(IsLink(log));
        EXPECT_NE(ReadText(log).find("IP address       MAC address"), std::string::npos);
        EXPECT_EQ(std::string(state_->lastLogName), log);
        EXPECT_TRUE(IsLink(kCommonLog));
        EXPECT_STREQ(state_->settings.TEXTpath, "result.txt") << "the operator's name stays";
        EXPECT_EQ(ReadText("Nodulex.txt"), ReadText(log)) << "the text report's default name";
        EXPECT_EQ(told,
                  "nodulexd: Nodulex.Log is a symbolic link: the common log is not written\n"
                  "nodulexd: HTMLpath \"Nodulex.htm\" leads to one of the daemon's own files: no "
                  "HTML report is written\n"
                  "nodulexd: TEXTpath \"result.txt\" leads to one of the daemon's own files: the "
                  "text report goes to \"Nodulex.txt\" instead\n");
    }
}

}  // namespace
}  // namespace nodulex
