/*
 * Exercises OpenOwnFile, OwnFileRefusal and OwnFileFailure against real file system objects in a
 * temporary folder that is new for each case. The first test plants something at the name, records
 * it with lstat, tries to open it, then compares the object again. The second walks one regular
 * file through creation, appending and truncation, so its steps build on each other and must stay
 * in order. The refusal string and errno travel together: OpenOwnFile sets them and OwnFileFailure
 * turns them into a message, where a non-empty refusal takes the place of the system's error text.
 */
#include "common/own_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/profile_fixtures.h"

namespace nodulex {
namespace {

using ::nodulex::testing::ReadText;
using ::nodulex::testing::TempFolder;
using ::nodulex::testing::WriteText;

constexpr char kPrecious[] = "precious\n";

// Whatever is planted at the name, every way of opening it is refused at once (a FIFO never
// holds the caller), with the reason, and the thing there and any file behind it stay as they
// were, truncation included.
TEST(OwnFile, AnythingButARegularFileOfOneNameIsRefusedWithoutWaitingOrTouchingIt) {
    // `plant` puts the object at the given path and may add helper files to the folder; `refusal`
    // is the exact text expected, without the file name in front.
    struct Case {
        const char* name;
        std::function<void(const TempFolder&, const std::string&)> plant;
        const char* refusal;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const TempFolder&, const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         "is a FIFO"},
        {"a symbolic link to a file",
         [](const TempFolder& folder, const std::string& at) {
             WriteText(folder.File("target"), kPrecious);
             ASSERT_EQ(symlink(folder.File("target").c_str(), at.c_str()), 0);
         },
         "is a symbolic link"},
        {"a dangling symbolic link",
         [](const TempFolder& folder, const std::string& at) {
             // No case creates "nothing", so the link has no target. With O_CREAT, an open that
             // followed the link would create that file instead of failing.
             ASSERT_EQ(symlink(folder.File("nothing").c_str(), at.c_str()), 0);
         },
         "is a symbolic link"},
        {"a symbolic link to a FIFO",
         [](const TempFolder& folder, const std::string& at) {
             ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
             ASSERT_EQ(symlink(folder.File("fifo").c_str(), at.c_str()), 0);
         },
         "is a symbolic link"},
        {"a directory",
         [](const TempFolder&, const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); },
         "is a directory"},
        {"a second name of a file",
         [](const TempFolder& folder, const std::string& at) {
             // The known text makes a truncation through the second name visible, since both names
             // share one inode.
             WriteText(folder.File("target"), kPrecious);
             ASSERT_EQ(link(folder.File("target").c_str(), at.c_str()), 0);
         },
         "has 2 names (hard links)"},
        {"a socket",
         [](const TempFolder&, const std::string& at) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The address is zeroed and at most size - 1 bytes are copied, so the path stays
             // zero-terminated. bind creates the socket's name, which remains after close.
             std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(fd);
         },
         "is a socket"},
    };
    // These cover creating, truncating, reading and writing, and reading alone, because the
    // refusal must not depend on how the file would be used.
    for (const int flags :
         {O_WRONLY | O_APPEND | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR, O_RDONLY}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(flags));
            TempFolder folder;
            const std::string at = folder.File("own.log");
            c.plant(folder, at);
            struct stat before {};
            // lstat describes a symbolic link itself, where stat would follow it and fail on the
            // dangling one.
            ASSERT_EQ(lstat(at.c_str(), &before), 0);
            std::string refusal;
            EXPECT_EQ(OpenOwnFile(at, flags, refusal), -1);
            // One errno stands for every refused kind, even where a plain open would report
            // something else, such as ENXIO for a socket on Linux.
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(refusal, c.refusal);
            EXPECT_EQ(OwnFileRefusal(at), c.refusal);
            EXPECT_EQ(OwnFileFailure("own.log", refusal, errno),
                      std::string("own.log ") + c.refusal);
            struct stat after {};
            ASSERT_EQ(lstat(at.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            struct stat target {};
            // Two of the cases create "target"; for the others lstat fails and there is no text to
            // compare.
            if (lstat(folder.File("target").c_str(), &target) == 0) {
                EXPECT_EQ(ReadText(folder.File("target")), kPrecious);
            }
        }
    }
}

// A regular file of one name is opened, in blocking mode, close-on-exec; truncated only when
// asked; made with 0666 less the umask when absent; and other failures keep their errno.
TEST(OwnFile, ARegularFileOfOneNameIsOpenedAndAMissingOneMade) {
    TempFolder folder;
    const std::string at = folder.File("own.log");
    // The string starts non-empty to prove that a successful open clears it.
    std::string refusal = "left from before";
    // 0666 less 027 gives the 0640 checked below. The umask belongs to the whole process, so it is
    // put back right after the open.
    const mode_t before = umask(027);
    int fd = OpenOwnFile(at, O_WRONLY | O_APPEND | O_CREAT, refusal);
    umask(before);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(refusal.empty());
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(write(fd, "one\n", 4), 4);
    close(fd);
    struct stat info {};
    ASSERT_EQ(stat(at.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(OwnFileRefusal(at), std::nullopt);

    fd = OpenOwnFile(at, O_WRONLY | O_APPEND, refusal);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "two\n", 4), 4);
    close(fd);
    EXPECT_EQ(ReadText(at), "one\ntwo\n");
    fd = OpenOwnFile(at, O_WRONLY | O_TRUNC, refusal);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ReadText(at), "");

    // An ordinary failure leaves the refusal empty and errno meaningful, which lets a caller tell
    // it from a refused object.
    EXPECT_EQ(OpenOwnFile(folder.File("missing"), O_RDONLY, refusal), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(refusal.empty());
    EXPECT_EQ(OwnFileRefusal(folder.File("missing")), std::nullopt);
    // The refusal is still empty from the failed open above, so the message falls back to the text
    // for the errno passed in.
    EXPECT_EQ(OwnFileFailure("x", refusal, ENOSPC), "could not write x: No space left on device");
}

}  // namespace
}  // namespace nodulex
