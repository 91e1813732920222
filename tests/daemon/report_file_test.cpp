// How the report files are replaced as files: the mode, owner and group they get, the folders
// where the rename cannot be used, and the start-up removal of temporaries left by a kill.
#include "daemon/report_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/leftover_files.h"
#include "tests/common/profile_fixtures.h"

namespace nodulex {
namespace {

using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

constexpr char kNew[] = "new report\r\n";
constexpr char kOld[] = "old report\r\n";
constexpr uid_t kNobody = 65534;  // nobody and nogroup
constexpr uid_t kOtherUser = 1234;
constexpr gid_t kOtherGroup = 5678;

// Sets the process's umask for one scope. The tests are single-threaded.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t ModeOf(const std::string& path) {
    return StatOf(path).st_mode & 07777;
}

// A file with `text` and exactly `mode`, whatever the umask.
void MakeFile(const std::string& path, const std::string& text, mode_t mode) {
    WriteText(path, text);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class ReportFileModeTest : public ::testing::Test {
  protected:
    TempFolder folder_;
};

TEST_F(ReportFileModeTest, NewFilesGetTheModeTheUmaskLeaves) {
    struct Case {
        mode_t umask, mode;
    };
    for (const Case c : {Case{022, 0644}, Case{027, 0640}, Case{077, 0600}, Case{0, 0666}}) {
        SCOPED_TRACE(c.umask);
        const std::string replaced = folder_.File("Nodulex.htm");
        const std::string appended = folder_.File("Nodulex.Log");
        std::filesystem::remove(replaced);
        std::filesystem::remove(appended);
        {
            const ScopedUmask mask(c.umask);
            ASSERT_TRUE(ReplaceFileContent(replaced, kNew, LinkHandling::Follow));
            ASSERT_TRUE(AppendFileContent(appended, kNew));
        }
        EXPECT_EQ(ModeOf(replaced), c.mode);
        EXPECT_EQ(ModeOf(appended), c.mode);
        EXPECT_EQ(ReadText(replaced), kNew);
    }
}

TEST_F(ReportFileModeTest, ExistingFileKeepsItsModeWhateverTheUmask) {
    struct Case {
        mode_t mode, umask;
    };
    for (const Case c : {Case{0600, 022}, Case{0664, 077}, Case{0444, 022}, Case{0640, 0}}) {
        SCOPED_TRACE(c.mode);
        const std::string file = folder_.File("Nodulex.txt");
        MakeFile(file, kOld, c.mode);
        {
            const ScopedUmask mask(c.umask);
            ASSERT_TRUE(ReplaceFileContent(file, kNew, LinkHandling::Follow));
        }
        EXPECT_EQ(ModeOf(file), c.mode);
        EXPECT_EQ(ReadText(file), kNew);
        EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"Nodulex.txt"});
    }
}

// The set-ID bits pin the order: a change of owner clears them, so the mode comes after it.
TEST_F(ReportFileModeTest, ExistingFileKeepsItsOwnerAndGroupWhenRunAsRoot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other users";
    }
    for (const mode_t mode : {mode_t{0640}, mode_t{02660}, mode_t{04750}}) {
        SCOPED_TRACE(mode);
        const std::string file = folder_.File("Nodulex.htm");
        WriteText(file, kOld);
        ASSERT_EQ(chown(file.c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(chmod(file.c_str(), mode), 0);

        ASSERT_TRUE(ReplaceFileContent(file, kNew, LinkHandling::Follow));

        const struct stat info = StatOf(file);
        EXPECT_EQ(info.st_uid, kOtherUser);
        EXPECT_EQ(info.st_gid, kOtherGroup);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(ReadText(file), kNew);
    }
}

// Runs `work` in a child process that has become the user nobody (no groups); 0 when it
// returned true, 1 when false, another value when the child could not become nobody or died.
int AsNobody(const std::function<bool()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            _exit(2);
        }
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Folders in which nobody may not make the temporary file, or may not rename it over the file:
// a file that nobody may write is rewritten in place (same inode, same owner); one it may not
// write keeps its old content; in a folder open to all but not sticky the rename still works.
TEST_F(ReportFileModeTest, FolderThatRefusesTheTemporaryFileRewritesAWritableFileInPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user (root passes every permission check)";
    }
    struct Case {
        const char* what;
        mode_t folderMode;
        bool exists;
        uid_t fileOwner;
        mode_t fileMode;
        bool written, inPlace;
    };
    const Case cases[] = {
        {"read-only folder, nobody's file", 0555, true, kNobody, 0644, true, true},
        {"sticky folder, root's file open to all", 01777, true, 0, 0666, true, true},
        {"read-only folder, root's file", 0555, true, 0, 0644, false, false},
        {"read-only folder, no file", 0555, false, 0, 0, false, false},
        {"folder open to all, root's file", 0777, true, 0, 0644, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder folder;
        const std::string file = folder.File("Nodulex.txt");
        ino_t inode = 0;
        if (c.exists) {
            MakeFile(file, kOld, c.fileMode);
            ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
            inode = StatOf(file).st_ino;
        }
        ASSERT_EQ(chmod(folder.path().c_str(), c.folderMode), 0);

        const int result =
            AsNobody([&] { return ReplaceFileContent(file, kNew, LinkHandling::Follow); });

        ASSERT_TRUE(result == 0 || result == 1) << "the child failed: " << result;
        EXPECT_EQ(result == 0, c.written);
        EXPECT_EQ(folder.Entries(),
                  c.exists ? std::vector<std::string>{"Nodulex.txt"} : std::vector<std::string>{});
        if (c.exists) {
            EXPECT_EQ(ReadText(file), c.written ? kNew : kOld);
            const struct stat info = StatOf(file);
            EXPECT_EQ(info.st_ino == inode, !c.written || c.inPlace);
            EXPECT_EQ(info.st_uid, c.inPlace || !c.written ? c.fileOwner : kNobody);
            EXPECT_EQ(info.st_mode & 07777, c.fileMode);
        }
        chmod(folder.path().c_str(), 0700);
    }
}

// A device or a FIFO named as a report is written to, never replaced by a regular file.
TEST_F(ReportFileModeTest, DeviceOrFifoIsWrittenToAndStays) {
    const std::string fifo = folder_.File("report.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReplaceFileContent(fifo, kNew, LinkHandling::Follow))
        << "no reader: skipped, not waited for";
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(ReplaceFileContent(fifo, kNew, LinkHandling::Follow));
    char got[sizeof kNew] = {};
    EXPECT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>(sizeof kNew - 1));
    EXPECT_STREQ(got, kNew);
    close(reader);
    EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));

    if (geteuid() == 0) {  // a null device of the folder's own, for a TEXTpath of "/dev/null"
        const std::string null = folder_.File("null");
        ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        EXPECT_TRUE(ReplaceFileContent(null, kNew, LinkHandling::Follow));
        EXPECT_TRUE(S_ISCHR(StatOf(null).st_mode));
    }
    EXPECT_EQ(folder_.Entries().size(), geteuid() == 0 ? 2u : 1u);
}

// The daemon's own files with something planted at their names: the file a link names is never
// written, by the rename, by the in-place rewrite or by an append. A replacement takes the place
// of a link or a FIFO; an append refuses a link.
TEST_F(ReportFileModeTest, OwnFileIsNeverWrittenThroughWhatIsPlantedAtItsName) {
    const TempFolder outside;
    const std::string victim = outside.File("victim");
    MakeFile(victim, kOld, 0666);
    const std::string log = folder_.File("Nodulex-20240305-070809.Log");
    const std::string common = folder_.File("Nodulex.Log");
    std::filesystem::create_symlink(victim, log);
    std::filesystem::create_symlink(victim, common);

    EXPECT_TRUE(ReplaceFileContent(log, kNew, LinkHandling::NoFollow));
    EXPECT_FALSE(AppendFileContent(common, kNew));
    EXPECT_EQ(ReadText(victim), kOld);
    EXPECT_TRUE(S_ISREG(StatOf(log).st_mode));
    EXPECT_EQ(ReadText(log), kNew);
    EXPECT_TRUE(S_ISLNK(StatOf(common).st_mode));

    const std::string fifo = folder_.File("Nodulex-20240305-070810.Log");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(ReplaceFileContent(fifo, kNew, LinkHandling::NoFollow)) << "not waited on";
    EXPECT_TRUE(S_ISREG(StatOf(fifo).st_mode));

    if (geteuid() != 0) {
        return;  // the rest acts as another user
    }
    // A folder that takes no new file from nobody makes the replacement fall back to a rewrite
    // in place, which must not open the file a link names either (nobody may write the victim).
    const std::string held = folder_.File("Nodulex-20240305-070811.Log");
    std::filesystem::create_symlink(victim, held);
    ASSERT_EQ(chmod(outside.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(folder_.path().c_str(), 0555), 0);
    EXPECT_EQ(AsNobody([&] { return ReplaceFileContent(held, kNew, LinkHandling::NoFollow); }), 1);
    ASSERT_EQ(chmod(folder_.path().c_str(), 0700), 0);
    EXPECT_EQ(ReadText(victim), kOld);
    EXPECT_TRUE(S_ISLNK(StatOf(held).st_mode));
}

// Changes the working directory for one scope.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& path)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~ScopedWorkingDirectory() { std::filesystem::current_path(old_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    std::filesystem::path old_;
};

TEST(LeftoverTemporaries, OnlyTheDaemonsOwnTemporariesAreRemoved) {
    const TempFolder folder;
    const std::vector<std::string> stay = {
        "Nodulex-20240305-070809.Log",  // the reports themselves
        "Nodulex.htm",
        "Nodulex.Log",
        "NODULEX.INI",
        "notes.XyZ987",       // an operator's, of no name of ours
        "Nodulex.htm.AbC12",  // five characters, seven, one not of mkstemp's
        "Nodulex.htm.AbC1234",
        "Nodulex.htm.AbC-23",
        "Nodulex.htm.tmp.AbC123",             // a profile's infix on a report
        "NODULEX.INI.a1B2c3",                 // a report's infix on a profile
        "NODULEX.CFR.tmp.a1B2c3",             // the console's profile, not the daemon's
        "Nodulex.Log.AbC123",                 // appended, never replaced
        "Nodulex-2024035-070809.Log.AbC123",  // not a per-scan log's name
        "Nodulex-20240305-070809.log.AbC123",
        "pub/page.htm",
        "pub/other.htm.Xy12Ab",
        "web.htm",  // HTMLpath, a link to pub/page.htm
        "out/report.txt",
        "out/other.txt.Abc123",
    };
    const std::vector<std::string> removed = {
        "Nodulex-20240305-070809.Log.Qw3rTy",
        "Nodulex-19991231-235959.Log.000000",  // a log that never got its name
        "NODULEX.INI.tmp.a1B2c3",
        "NODULEX.CFG.tmp.ZzZzZz",
        "pub/page.htm.Xy12Ab",    // beside the file the link names
        "out/report.txt.Abc123",  // TEXTpath in a folder of its own
    };
    std::filesystem::create_directories(folder.path() / "pub");
    std::filesystem::create_directories(folder.path() / "out");
    for (const auto* names : {&stay, &removed}) {
        for (const std::string& name : *names) {
            if (name != "web.htm") {
                WriteText(folder.File(name), kOld);
            }
        }
    }
    std::filesystem::create_symlink("pub/page.htm", folder.path() / "web.htm");
    // Names of ours that are not regular files: not made by the daemon.
    std::filesystem::create_directory(folder.path() / "Nodulex.htm.DiR123");
    std::filesystem::create_symlink("Nodulex.htm", folder.path() / "Nodulex.htm.LnK123");

    ScanSettings settings;
    std::snprintf(settings.HTMLpath, sizeof settings.HTMLpath, "web.htm");
    std::snprintf(settings.TEXTpath, sizeof settings.TEXTpath, "%s",
                  folder.File("out/report.txt").c_str());
    {
        const ScopedWorkingDirectory here(folder.path());
        RemoveLeftoverTemporaries(settings);
    }

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        if (!entry.is_directory() || entry.is_symlink()) {
            left.push_back(entry.path().lexically_relative(folder.path()).string());
        }
    }
    std::vector<std::string> expected = stay;
    expected.push_back("Nodulex.htm.LnK123");
    EXPECT_EQ(Sorted(left), Sorted(expected));
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "Nodulex.htm.DiR123"));
}

// A replace killed in the middle of its write (by SIGXFSZ, past a file size limit) leaves its
// temporary file; the start-up removal knows it as the daemon's and leaves the old report.
TEST(LeftoverTemporaries, TemporaryOfAKilledReplaceIsRemovedAtStartUp) {
    const TempFolder folder;
    const std::string file = folder.File("Nodulex.htm");
    WriteText(file, kOld);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit noCore{0, 0};
        const rlimit small{4096, 4096};
        std::signal(SIGXFSZ, SIG_DFL);
        if (setrlimit(RLIMIT_CORE, &noCore) == 0 && setrlimit(RLIMIT_FSIZE, &small) == 0) {
            ReplaceFileContent(file, std::string(10000, 'x'), LinkHandling::Follow);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(folder.Entries().size(), 2u) << "no temporary file was left";

    ScanSettings settings;
    std::snprintf(settings.HTMLpath, sizeof settings.HTMLpath, "%s", file.c_str());
    RemoveLeftoverTemporaries(settings);

    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"Nodulex.htm"});
    EXPECT_EQ(ReadText(file), kOld);
}

}  // namespace
}  // namespace nodulex
