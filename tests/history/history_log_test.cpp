#include "history/history_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "history/history_fixture.h"

namespace nodulex::history {
namespace {

using HistoryLogTest = testing::HistoryFolder;

constexpr Seconds kNoon = 1'700'000'000;

// While something else than a regular file of one name holds the log's name, the lines go to
// standard error with the program's prefix, after one line that says why; once the name is
// free again they go to the file, and the thing that was there is never written.
TEST_F(HistoryLogTest, LinesGoToStandardErrorWhileTheLogsNameIsTakenAndBackAfterwards) {
    const std::string path = File(kHistoryLogName);
    Write("victim", "precious\n");
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        ASSERT_EQ(fifo ? mkfifo(path.c_str(), 0600) : symlink(File("victim").c_str(), path.c_str()),
                  0);
        HistoryLog log(path, "prog: ");
        ::testing::internal::CaptureStderr();
        log.Say("first", kNoon);
        log.Say("second", kNoon);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        const std::string time = LocalTimeText(kNoon);
        EXPECT_EQ(errors, "prog: " + path + (fifo ? " is a FIFO" : " is a symbolic link") +
                              ": the history's log goes to standard error\n" + "prog: " + time +
                              " first\nprog: " + time + " second\n");
        EXPECT_EQ(Read("victim"), "precious\n");

        ASSERT_EQ(unlink(path.c_str()), 0);
        ::testing::internal::CaptureStderr();
        log.Say("third", kNoon);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(Read(kHistoryLogName), time + " third\n");
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

}  // namespace
}  // namespace nodulex::history
