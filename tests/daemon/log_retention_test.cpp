// Which per-scan logs stay when the daemon keeps only the newest N, and that the completion
// step trims after every scan.
#include "daemon/log_retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "daemon/scan_completion.h"
#include "daemon/scan_fixture.h"

namespace nodulex {
namespace {

// Scan start times within one minute, and their per-scan log names.
std::tm TimeAt(int second) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 1;
    t.tm_hour = 10;
    t.tm_sec = second;
    return t;
}
std::string LogAt(int second) {
    return PerScanLogName(TimeAt(second));
}

// Names close to a per-scan log's that are not one, and so never count or go.
const std::vector<std::string> kLookAlikes = {
    "Nodulex-20000101-000000.log",        "nodulex-20000101-000000.Log",
    "Nodulex-20000101-000000.Log.AbC123", "Nodulex-20000101-000000.Log~",
    "Nodulex-2000010-1000000.Log",        "Nodulex-20000101-00000.Log",
    "Nodulex-2000o101-000000.Log",        "Nodulex.Log",
};
// Per-scan log names with the oldest times that are no regular files.
const std::string kLinkName = "Nodulex-19990101-000000.Log";
const std::string kFolderName = "Nodulex-19990101-000001.Log";
const std::string kLinkTarget = "kept-elsewhere.txt";

class LogRetentionTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        for (const std::string& name : kLookAlikes) {
            Write(name);
        }
        Write(kLinkTarget);
        ASSERT_EQ(symlink(kLinkTarget.c_str(), kLinkName.c_str()), 0);
        ASSERT_EQ(mkdir(kFolderName.c_str(), 0700), 0);
    }

    static void Write(const std::string& name) {
        FILE* f = std::fopen(name.c_str(), "w");
        ASSERT_NE(f, nullptr) << name;
        std::fputs("a report\n", f);
        std::fclose(f);
    }

    // The regular files with per-scan log names, oldest first.
    static std::vector<std::string> PerScanLogs() {
        std::vector<std::string> logs;
        DIR* dir = opendir(".");
        while (const dirent* entry = readdir(dir)) {
            struct stat info {};
            if (IsPerScanLogName(entry->d_name) && lstat(entry->d_name, &info) == 0 &&
                S_ISREG(info.st_mode)) {
                logs.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
        std::sort(logs.begin(), logs.end());
        return logs;
    }

    // The look-alikes, the link with its target and the folder are all still there.
    static void ExpectOthersUntouched() {
        struct stat info {};
        for (const std::string& name : kLookAlikes) {
            EXPECT_EQ(access(name.c_str(), F_OK), 0) << name << " was removed";
        }
        EXPECT_TRUE(lstat(kLinkName.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            << "the link was removed";
        EXPECT_EQ(Slurp(kLinkTarget), "a report\n") << "the link's target was touched";
        EXPECT_TRUE(lstat(kFolderName.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    }
};

struct RetentionCase {
    const char* name;
    int keep;
    std::vector<int> spared;  // seconds of the spared logs
    std::vector<int> left;    // seconds of the logs that stay
};

void PrintTo(const RetentionCase& c, std::ostream* out) {
    *out << c.name;
}

class RetentionTable : public LogRetentionTest,
                       public testing::WithParamInterface<RetentionCase> {};

TEST_P(RetentionTable, KeepsTheNewestAndTheSparedOnly) {
    const RetentionCase& c = GetParam();
    const std::vector<int> present = {1, 2, 3, 4, 5};
    for (const int second : present) {
        Write(LogAt(second));
    }
    std::vector<std::string> spared, left;
    for (const int second : c.spared) {
        spared.push_back(LogAt(second));
    }
    for (const int second : c.left) {
        left.push_back(LogAt(second));
    }

    const int removed = RemoveOldPerScanLogs(".", c.keep, spared);

    EXPECT_EQ(PerScanLogs(), left);
    EXPECT_EQ(removed, static_cast<int>(present.size() - left.size()));
    ExpectOthersUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Daemon, RetentionTable,
    testing::Values(RetentionCase{"KeepOne", 1, {}, {5}},
                    RetentionCase{"KeepThree", 3, {}, {3, 4, 5}},
                    RetentionCase{"KeepMoreThanThere", 9, {}, {1, 2, 3, 4, 5}},
                    RetentionCase{"KeepAll", kKeepAllLogs, {}, {1, 2, 3, 4, 5}},
                    RetentionCase{"SparedNewestCountsOnce", 2, {5, 5}, {4, 5}},
                    // The clock went back: the published log has the oldest name and still stays.
                    RetentionCase{"SparedOldestStaysAndCounts", 2, {1}, {1, 5}},
                    RetentionCase{"SparedOnlyWithKeepOne", 1, {2}, {2}},
                    RetentionCase{"SparedNotThere", 2, {59}, {4, 5}}),
    [](const auto& param) { return std::string(param.param.name); });

// Sets or clears the immutable attribute of `name`; false where the file system or the
// process's privileges refuse it.
bool SetImmutable(const std::string& name, bool on) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) {
        close(fd);
    }
    return done;
}

TEST_F(LogRetentionTest, LogsThatCannotGoAreNamedInOneLine) {
    for (const int second : {1, 2, 3}) {
        Write(LogAt(second));
    }
    if (!SetImmutable(LogAt(1), true)) {
        GTEST_SKIP() << "needs root and a file system with the immutable attribute";
    }
    const bool both = SetImmutable(LogAt(2), true);
    testing::internal::CaptureStderr();
    const int removed = RemoveOldPerScanLogs(".", 1, {});
    const std::string said = testing::internal::GetCapturedStderr();
    SetImmutable(LogAt(1), false);
    SetImmutable(LogAt(2), false);
    ASSERT_TRUE(both);

    EXPECT_EQ(removed, 0);
    EXPECT_EQ(PerScanLogs(), (std::vector<std::string>{LogAt(1), LogAt(2), LogAt(3)}));
    EXPECT_EQ(said, "nodulexd: cannot remove the old per-scan log " + LogAt(2) +
                        ": Operation not permitted (and 1 more)\n");
}

TEST_F(LogRetentionTest, MissingFolderRemovesNothing) {
    EXPECT_EQ(RemoveOldPerScanLogs("no-such-folder", 1, {}), 0);
}

// The completion step trims after each scan, spares the log "See" serves, also when a clock
// set back gives it the oldest name, and removes older logs of an earlier run as well.
TEST_F(LogRetentionTest, CompletionKeepsTheNewestOverScans) {
    state_->viewPortActive = true;
    state_->keepLogs = 2;
    for (const int second : {1, 2, 3}) {
        Write(LogAt(second));  // an earlier run's
    }
    struct Step {
        int second;
        std::vector<int> left;
    };
    for (const Step& step : {Step{10, {3, 10}}, Step{20, {10, 20}}, Step{30, {20, 30}},
                             Step{5, {5, 30}}, Step{6, {6, 30}}}) {
        SCOPED_TRACE(step.second);
        state_->scan.scanStartTime = TimeAt(step.second);
        CompleteScan(*state_);
        std::vector<std::string> left;
        for (const int second : step.left) {
            left.push_back(LogAt(second));
        }
        EXPECT_EQ(PerScanLogs(), left);
        EXPECT_EQ(std::string(state_->lastLogName), LogAt(step.second));
    }
    ExpectOthersUntouched();
}

TEST_F(LogRetentionTest, CompletionKeepsEveryLogByDefault) {
    state_->viewPortActive = true;
    Write(LogAt(1));
    for (const int second : {10, 20}) {
        state_->scan.scanStartTime = TimeAt(second);
        CompleteScan(*state_);
    }
    EXPECT_EQ(PerScanLogs().size(), 3u);
    ExpectOthersUntouched();
}

}  // namespace
}  // namespace nodulex
