// The viewer's start-up: its command line, the address check, the port, the VIEW password at
// start and the first fetch.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "lan/lan_fixture.h"
#include "viewer/viewer_window_fixture.h"

namespace nodulex::viewer::test {
namespace {

using StartUpTest = ViewerWindowTest;

// Start accepts exactly two arguments, so the cases cover none, one and three.
TEST_F(StartUpTest, WrongArgumentCountShowsTheSyntaxBoxAndStartsNothing) {
    const QStringList cases[] = {
        {},
        {QStringLiteral("127.0.0.1")},
        {QStringLiteral("127.0.0.1"), daemon_.portText(), QStringLiteral("extra")},
    };
    for (const QStringList& arguments : cases) {
        // The recorder lives as long as the test, so it is emptied for each case. Otherwise the
        // check for exactly one box would fail from the second case on.
        boxes_.boxes.clear();
        MainWindow window;
        window.show();
        EXPECT_FALSE(window.Start(arguments)) << arguments.size() << " arguments";
        ASSERT_EQ(boxes_.boxes.size(), 1u);
        EXPECT_EQ(boxes_.boxes[0].title, QStringLiteral("Nodulex Error"));
        EXPECT_EQ(boxes_.boxes[0].text, QStringLiteral("Syntax: ViewNX <IP address> port"));
        EXPECT_EQ(boxes_.boxes[0].icon, QMessageBox::Critical);
        EXPECT_FALSE(window.workersStarted());
        // The box closes the window, and with it the program.
        EXPECT_TRUE(WaitUntil([&] { return !window.isVisible(); }, 2s));
    }
    EXPECT_TRUE(answers_.asked().empty());
    // That nothing was sent can only be seen after some time, so a late connection gets 100 ms to
    // show up before the daemon's record is checked.
    QTest::qWait(100);
    EXPECT_TRUE(daemon_.Blocks().empty());
}

TEST(StartUpAddress, UnresolvableNameShowsInvalidAddressAndEndsWithStatus0) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace of its own";
    }
    // The statement runs in a child process, so isolating the resolver does not affect this one.
    // Status 0 has to come from inside Start: a failed isolation exits with 2, and a Start that
    // returns exits with 3. The boxes are printed to stderr because that is the text the death
    // test matches.
    EXPECT_EXIT(
        {
            if (!lan::IsolateResolver()) {
                std::fprintf(stderr, "could not isolate the resolver\n");
                std::_Exit(2);
            }
            SetMessageBoxSink([](const ShownMessageBox& box) {
                std::fprintf(stderr, "box [%s] [%s]\n", qPrintable(box.title),
                             qPrintable(box.text));
            });
            MainWindow window;
            window.Start({QStringLiteral("nodulex-no-such-host.invalid"), QStringLiteral("7651")});
            std::fprintf(stderr, "still running\n");
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "box \\[Nodulex Error\\] \\[Invalid address\\]");
}

// With port 7651 the argument would be " +7651x", which must be read as 7651.
TEST_F(StartUpTest, PortArgumentFollowsTheIntegerRule) {
    // Leading blanks, a sign and trailing text do not stop the port from being read.
    MainWindow& window = OpenWindow({QStringLiteral("127.0.0.1"), " +" + daemon_.portText() + "x"});
    ASSERT_TRUE(WaitForFetches(1));
    EXPECT_EQ(daemon_.Count("See"), 1);
    // The port in a socket address is in network byte order, so it is converted before the
    // comparison.
    EXPECT_EQ(ntohs(window.state().fetchAddress.sin_port), daemon_.port());
    // The address for Run is filled from the same argument as the one for the fetch, although no
    // scan has been started yet.
    EXPECT_EQ(window.state().runAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(StartUpTest, CancelledPasswordAtStartIsAskedForAgainByView) {
    // The file is set before the window opens, so it is ready whenever a fetch comes.
    daemon_.SetFile(ResultFile("Network(s) - 10.77.0.0", ""));
    answers_.Queue(3300, std::nullopt);  // Cancel at start
    MainWindow& window = OpenWindow();
    ASSERT_EQ(answers_.asked(), std::vector<int>{3300});
    // Gives a wrongly started fetch time to reach the daemon before its empty record is taken as
    // proof.
    QTest::qWait(200);
    EXPECT_TRUE(daemon_.Blocks().empty()) << "nothing is sent without a password";
    EXPECT_EQ(window.table()->rowCount(), 0);
    EXPECT_FALSE(Button(kSaveButtonId)->isEnabled());

    Button(kViewButtonId)->click();  // asks again; the fallback answer is "see"
    ASSERT_TRUE(WaitForFetches(1));
    // Entered once, it is asked for no more.
    Button(kViewButtonId)->click();
    ASSERT_TRUE(WaitForFetches(2));
    // Two requests for three chances to ask: the cancelled one at start and the one from the first
    // View. The second View reused the password.
    EXPECT_EQ(answers_.asked(), (std::vector<int>{3300, 3300}));
    // The daemon must receive the block built from the password given on the second request, with
    // nothing left over from the cancelled dialog.
    const CommandBlock expected = BuildCommandBlock("See", "see");
    ASSERT_EQ(daemon_.Count("See"), 2);
    EXPECT_EQ(daemon_.Blocks()[0], expected);
}

}  // namespace
}  // namespace nodulex::viewer::test
