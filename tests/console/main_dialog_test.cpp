// The main dialog's start-up paths and its menu, on the offscreen platform.
#include "console/main_dialog.h"
#include "lan/lan_fixture.h"

#include <arpa/inet.h>
#include <sys/mount.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include "console_fixture.h"

namespace nodulex::console {
namespace {

using testing::ConsoleTest;
using testing::Control;
using testing::Unpacked;

// These tests start the main dialog with command-line arguments and read back its labels, its
// menu, the message boxes recorded in boxes_ and the ConsoleState it fills. The fixture builds the
// state and the dialog, then SetUp puts the profile path into the state, so a test must write any
// local copy before it calls Start. Tests that need a second start build another state and dialog
// beside the fixture's. Host name tests run Start in a child process, since they change the
// network namespace or end the program.
class MainDialogTest : public ConsoleTest {
  protected:
    // The dialog already exists here, as members are constructed before SetUp runs. The path still
    // reaches it, because Start works on state_ itself and is called later.
    void SetUp() override {
        ConsoleTest::SetUp();
        state_.localProfile = LocalProfile();
    }
    QString Shown(int id) { return Control<QLabel>(&dialog_, id)->text(); }

    // Declared before dialog_, which is constructed from it and uses it. Members are destroyed in
    // reverse order, so the state also outlives the dialog.
    ConsoleState state_;
    MainDialog dialog_{state_};
};

TEST_F(MainDialogTest, ShowsTheAddressAndThePortWithTheirHeadings) {
    ASSERT_TRUE(dialog_.Start({"10.0.0.7", "7650"}));
    EXPECT_EQ(dialog_.objectName(), "100");
    EXPECT_EQ(dialog_.windowTitle(), "Config Nodulex 1.0.0");
    EXPECT_FALSE(dialog_.windowIcon().isNull());
    EXPECT_TRUE(dialog_.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(Shown(kAddressLabelId), "IP address");
    EXPECT_EQ(Shown(kPortLabelId), "Port");
    EXPECT_EQ(Shown(kAddressTextId), "10.0.0.7");
    EXPECT_EQ(Shown(kPortTextId), "7650");
    EXPECT_EQ(state_.server.sin_family, AF_INET);
    // inet_addr and htons give network byte order, the form in which a sockaddr_in holds its
    // address and port, so the fields are compared without conversion.
    EXPECT_EQ(state_.server.sin_addr.s_addr, inet_addr("10.0.0.7"));
    EXPECT_EQ(state_.server.sin_port, htons(7650));
    EXPECT_TRUE(boxes_.empty());
}

struct PortCase {
    const char* argument;
    uint16_t port;
};
// GoogleTest finds this overload by argument lookup and prints the argument text in failure
// messages and test listings.
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << '"' << c.argument << '"';
}

class PortArgument : public MainDialogTest, public ::testing::WithParamInterface<PortCase> {};

// The port keeps the low 16 bits of the parsed number, and the label shows that reduced value
// rather than the typed text.
TEST_P(PortArgument, IsShownAndUsedAsItsSixteenBits) {
    ASSERT_TRUE(dialog_.Start({"10.0.0.7", GetParam().argument}));
    EXPECT_EQ(Shown(kPortTextId), QString::number(GetParam().port));
    EXPECT_EQ(state_.server.sin_port, htons(GetParam().port));
}

// 70000 - 65536 gives 4464, and -1 wraps to 65535. A leading blank and sign are accepted and
// parsing stops at the first other character, so " +17650x" gives 17650 and "abc" gives 0. A port
// of 0 does not stop the start.
INSTANTIATE_TEST_SUITE_P(Values, PortArgument,
                         ::testing::Values(PortCase{"70000", 4464}, PortCase{"-1", 65535},
                                           PortCase{"abc", 0}, PortCase{" +17650x", 17650},
                                           PortCase{"0", 0}));

TEST_F(MainDialogTest, LoadsTheLocalCopyOrKeepsTheDefaults) {
    ASSERT_TRUE(dialog_.Start({"10.0.0.7", "7650"}));
    EXPECT_TRUE(testing::SameRecord(state_.settings, ScanSettings{}));  // no local copy

    ScanSettings stored;
    stored.ArpTO = 75;
    stored.NumIPaddr = 1;
    stored.AddrInfoIP[0].address = inet_addr("10.77.0.2");
    stored.Interval = 17;  // the clamps run after loading
    ASSERT_TRUE(SaveSettings(LocalProfile(), stored));
    // A fresh state shows that the values come from the file; the fixture's own state was already
    // filled by the first start.
    ConsoleState state;
    state.localProfile = LocalProfile();
    MainDialog second(state);
    ASSERT_TRUE(second.Start({"10.0.0.7", "7650"}));
    EXPECT_EQ(state.settings.ArpTO, 75u);
    EXPECT_EQ(state.settings.NumIPaddr, 1);  // straight into the record
    EXPECT_EQ(Unpacked(state.settings.AddrInfoIP[0].address), inet_addr("10.77.0.2"));
    // The stored 17 comes back as 15, while ArpTO 75 passes unchanged although it matches no value
    // offered by a button tested in the options dialog.
    EXPECT_EQ(state.settings.Interval, 15u);
}

TEST_F(MainDialogTest, LocalCopyThatCannotBeUsedIsNamedInAWarningOnceTheDialogIsUp) {
    ScanSettings stored;
    stored.ArpTO = 75;
    ASSERT_TRUE(SaveSettings(LocalProfile(), stored));
    std::string text = testing::ReadWhole(LocalProfile());
    // The value is written as bytes in hex, lowest byte first: 75 is 0x4b, so four bytes read
    // 4b000000. The newlines on both sides make the search match the whole line only.
    const std::string arp = "\nArpTO = 4b000000\n";
    const std::size_t at = text.find(arp);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, arp.size(), "\nArpTO = 4b00000\n");  // one hex digit lost
    // The match begins at the newline that ends the line before. Counting up to and including it
    // gives the number of earlier lines, and 1 more gives the 1-based line: with three earlier
    // lines the result is 4.
    const int line = static_cast<int>(std::count(text.begin(), text.begin() + at + 1, '\n')) + 1;
    {
        // The inner scope closes the stream, so the damaged text is on disk before Start reads it.
        std::ofstream out(LocalProfile(), std::ios::binary | std::ios::trunc);
        out << text;
    }

    ASSERT_TRUE(dialog_.Start({"10.0.0.7", "7650"}));
    EXPECT_TRUE(boxes_.empty()) << "shown before the dialog is up";
    // The warning is posted to the event loop rather than shown from within Start, so it appears
    // only when events are processed.
    QApplication::processEvents();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "Nodulex Warning");
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes_[0].text.toStdString(),
              LocalProfile() + " line " + std::to_string(line) +
                  ": value of \"ArpTO\": odd number of hex digits (7)\n\n" + kLocalProfileIgnored);
    EXPECT_TRUE(testing::SameRecord(state_.settings, ScanSettings{}));  // the defaults
    EXPECT_EQ(testing::ReadWhole(LocalProfile()), text) << "the file was touched";
}

TEST_F(MainDialogTest, MissingOrGoodLocalCopyGivesNoWarning) {
    ASSERT_TRUE(dialog_.Start({"10.0.0.7", "7650"}));  // none there: a first start
    ASSERT_TRUE(SaveSettings(LocalProfile(), ScanSettings{}));
    ConsoleState state;
    state.localProfile = LocalProfile();
    MainDialog second(state);
    ASSERT_TRUE(second.Start({"10.0.0.7", "7650"}));
    // Without this a delayed warning would still be waiting, and the empty list below would prove
    // nothing.
    QApplication::processEvents();
    EXPECT_TRUE(boxes_.empty());
}

class WrongArgumentCount : public MainDialogTest,
                           public ::testing::WithParamInterface<QStringList> {};

TEST_P(WrongArgumentCount, ShowsOnlyTheSyntaxBoxAndTheDialogCloses) {
    ScanSettings stored;
    stored.ArpTO = 75;
    ASSERT_TRUE(SaveSettings(LocalProfile(), stored));
    // Shown first, so that the check for an invisible dialog at the end can fail.
    dialog_.show();
    EXPECT_FALSE(dialog_.Start(GetParam()));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "Nodulex Error");
    EXPECT_EQ(boxes_[0].text, "Syntax: CfgNodx <IP address> port");
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
    QApplication::processEvents();
    EXPECT_FALSE(dialog_.isVisible());
    // The stored copy holds 75; finding the default 6 shows that the argument count is checked
    // before the profile is read.
    EXPECT_EQ(state_.settings.ArpTO, 6u);  // nothing was loaded
}

INSTANTIATE_TEST_SUITE_P(Counts, WrongArgumentCount,
                         ::testing::Values(QStringList{}, QStringList{"10.0.0.7"},
                                           QStringList{"10.0.0.7", "7650", "x"}));

TEST_F(MainDialogTest, MenuCarriesItsItemsAndIdsInOrder) {
    auto* bar = Control<QMenuBar>(&dialog_, kMenuId);
    ASSERT_NE(bar, nullptr);
    auto* file = Control<QMenu>(&dialog_, kFileMenuId);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title(), "&File");
    QStringList shown;
    // A separator has neither id nor text to compare, so it is listed as "-". Joining id and text
    // in one string lets a single comparison cover order, ids and labels.
    for (const QAction* action : file->actions()) {
        shown << (action->isSeparator() ? QStringLiteral("-")
                                        : action->objectName() + " " + action->text());
    }
    EXPECT_EQ(shown, (QStringList{"152 &Read", "153 &Write", "-", "115 &ARP", "116 &Ping",
                                  "156 &Options", "-", "117 &Exit"}));
}

TEST_F(MainDialogTest, EditItemsOpenTheirDialogsModallyOwnedByTheMainDialog) {
    ASSERT_TRUE(dialog_.Start({"10.0.0.7", "7650"}));
    dialog_.show();
    const std::vector<std::tuple<int, QString, QString>> items = {
        {kArpItemId, "3000", "Scan setting"},
        {kPingItemId, "1000", "PING setting"},
        {kOptionsItemId, "2000", "Set options"}};
    for (const auto& [item, id, title] : items) {
        bool opened = false;
        // The second function triggers the menu item, the first one runs on the modal dialog that
        // this opens. It has to dismiss that dialog, here with Cancel, before the loop can go on
        // to the next item. The init captures copy the loop's structured bindings, which a lambda
        // could not capture directly before C++20.
        testing::OnNextModal(
            [&, id = id, title = title](QWidget* modal) {
                opened = true;
                EXPECT_EQ(modal->objectName(), id);
                EXPECT_EQ(modal->windowTitle(), title);
                EXPECT_EQ(modal->parentWidget(), &dialog_);
                EXPECT_TRUE(modal->isModal());
                Control<QPushButton>(modal, kCancelButtonId)->click();
            },
            [&, item = item] { FindById<QAction>(&dialog_, item)->trigger(); });
        // Guards against the callback never having run, in which case none of its checks would
        // have been made.
        EXPECT_TRUE(opened) << item;
    }
    EXPECT_TRUE(dialog_.isVisible());
}

TEST_F(MainDialogTest, ExitAndTheCloseCommandDismissTheDialog) {
    ASSERT_TRUE(dialog_.Start({"10.0.0.7", "7650"}));
    // exec blocks until the dialog is dismissed, so the trigger is queued beforehand and fires
    // once the loop of exec is running.
    QTimer::singleShot(0, [&] { FindById<QAction>(&dialog_, kExitItemId)->trigger(); });
    dialog_.exec();  // returns: the program would end here
    EXPECT_FALSE(dialog_.isVisible());

    QTimer::singleShot(0, [&] { dialog_.close(); });
    dialog_.exec();
    EXPECT_FALSE(dialog_.isVisible());
}

// Host names are looked up only in a network namespace of the test's own, whose resolver is
// 127.0.0.1, so no query can leave the machine. The check runs in a child of the death-test
// kind, which the isolation cannot outlive.
void IsolateResolverOrExit() {
    // Exit status 2 differs from the 0 that the tests expect and from the 1 they use for a wrong
    // result, so a failed isolation fails the test with its own message. _Exit skips destructors
    // and exit handlers.
    if (!lan::IsolateResolver()) {
        std::fprintf(stderr, "could not isolate the resolver\n");
        std::_Exit(2);
    }
}

class NameArgument : public MainDialogTest {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            // The skip returns from SetUp at once, so neither the base set-up nor the test body
            // runs.
            GTEST_SKIP() << "needs root for a network namespace of its own";
        }
        MainDialogTest::SetUp();
    }
};

TEST_F(NameArgument, HostNameIsShownAsTheAddressItResolvedTo) {
    // The statement runs in a child process, so changes to state_ and to the namespace never reach
    // the parent. The outcome comes back through the exit status and through stderr, which is
    // matched against the pattern; that is why the shown text is printed.
    EXPECT_EXIT(
        {
            IsolateResolverOrExit();
            const bool started = dialog_.Start({"localhost", "7650"});
            const QString shown = Shown(kAddressTextId);
            std::fprintf(stderr, "shown %s\n", shown.toLatin1().constData());
            std::_Exit(started && shown.startsWith("127.") &&
                               state_.server.sin_addr.s_addr == inet_addr(shown.toLatin1())
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "shown 127\\.");
}

TEST_F(NameArgument, UnresolvableAddressEndsTheProgramWithStatusZeroAfterItsBox) {
    // The program ends at once with its windows standing, so what the toolkit holds is never
    // freed: no leak check in the child of a sanitizer build.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Copied into a string, because setenv may invalidate the pointer that getenv returned. That
    // pointer is later used only for its null check.
    const std::string before = sanitizer != nullptr ? sanitizer : "";
    // Set before the child starts, as the child inherits the environment. Options are separated by
    // colons, so the addition also works after an empty string.
    setenv("ASAN_OPTIONS", (before + ":detect_leaks=0").c_str(), 1);
    EXPECT_EXIT(
        {
            IsolateResolverOrExit();
            SetMessageBoxSink([](const ShownMessageBox& box) {
                // The box is written to stderr, where the parent can match it. The pattern ends
                // with "$" right after the box text, so the line "returned" after Start would
                // break the match, and status 1 would fail it as well.
                std::fprintf(stderr, "box %s: %s\n", box.title.toLatin1().constData(),
                             box.text.toLatin1().constData());
            });
            dialog_.Start({"nodulex-no-such-host.invalid", "7650"});
            std::fprintf(stderr, "returned\n");
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(0), "box Nodulex Error: Invalid address\n$");
    if (sanitizer != nullptr) {
        // A variable that was set, even to an empty text, is set again, while one that was absent
        // is removed.
        setenv("ASAN_OPTIONS", before.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}

}  // namespace
}  // namespace nodulex::console
