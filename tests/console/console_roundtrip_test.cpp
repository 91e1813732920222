// The configuration console against a running nodulexd on the test LAN: "Read", an edit in the
// Scan setting and options dialogs, "Write", and the daemon's own state afterwards. The console
// runs its real dialogs on the offscreen platform, with the test's thread (and so the
// console's transfer threads) inside the scanner's namespace. Needs root; skipped otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <string>
#include <thread>

#include "console/main_dialog.h"
#include "console_fixture.h"
#include "lan/lan_fixture.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;
using console::testing::Control;
using console::testing::OnNextModal;
using console::testing::Unpacked;

// Moves the calling thread into the network namespace `ns` and back at the end. Threads it
// starts meanwhile are born inside.
class EnteredNamespace {
  public:
    explicit EnteredNamespace(const std::string& ns) {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            close(target);
        }
    }
    ~EnteredNamespace() {
        if (entered_) {
            setns(home_, CLONE_NEWNET);
        }
        if (home_ >= 0) {
            close(home_);
        }
    }
    EnteredNamespace(const EnteredNamespace&) = delete;
    EnteredNamespace& operator=(const EnteredNamespace&) = delete;
    bool entered() const { return entered_; }

  private:
    int home_ = -1;
    bool entered_ = false;
};

ScanSettings Decode(const WorkDir& dir, const std::string& profile) {
    dir.Write("decoded.ini", profile);
    ScanSettings settings;
    LoadSettings(dir.File("decoded.ini"), settings);
    return settings;
}

bool HasEdit(const ScanSettings& s) {
    return s.ArpTO == 30 && s.PingTO == 5 && s.NumIPaddr == 1 && s.NumIPinterval[0] == 1 &&
           s.HostInterval[0].start[0] == 3 && s.HostInterval[0].stop[0] == 5;
}

void Choose(console::MainDialog& dialog, int item) {
    FindById<QAction>(&dialog, item)->trigger();
}

class ConsoleRoundTrip : public console::testing::ConsoleTest {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        ConsoleTest::SetUp();
    }
};

TEST_F(ConsoleRoundTrip, ReadEditAndWriteChangeTheRunningDaemonsSettings) {
    TestLan lan("nxc" + std::to_string(getpid()), 5);
    ASSERT_TRUE(lan.ok()) << "the test LAN did not come up";
    const std::string ns = lan.Env("SCAN_NS");
    const uint32_t scanner = inet_addr(lan.Env("SCAN_IP").c_str());

    WorkDir daemonDir;
    ScanSettings requested;
    requested.NumIPaddr = 1;
    requested.AddrInfoIP[0].address = scanner;
    requested.NumIPinterval[0] = 1;
    requested.HostInterval[0] = {{10, 0, 0}, {20, 0, 0}};
    PrepareDaemonDir(daemonDir, requested);
    DaemonProcess daemon(ns, daemonDir.path());
    ASSERT_TRUE(daemon.WaitFor("Successful bind to NodulexC port\n", 1, 10s)) << daemon.Output();
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    const std::string iniBefore = daemonDir.Read("NODULEX.INI");

    QString password;
    SetPasswordHook([&](const PasswordDialogSpec&) { return std::optional<QString>(password); });

    console::ConsoleState state;
    state.localProfile = LocalProfile();
    console::MainDialog dialog(state);
    {
        EnteredNamespace inside(ns);
        ASSERT_TRUE(inside.entered());
        ASSERT_TRUE(dialog.Start({"127.0.0.1", QString::number(kTestConfigPort)}));
        dialog.show();

        password = "get";
        Choose(dialog, console::kReadItemId);
        ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
        // The live interface part, with host numbers.
        EXPECT_EQ(state.settings.NumIPaddr, 1);
        EXPECT_EQ(Unpacked(state.settings.AddrInfoIP[0].address), scanner);
        EXPECT_EQ(Unpacked(state.settings.AddrInfoIP[0].netmask), 0xffffff00u);
        EXPECT_EQ(state.settings.NumIPinterval[0], 1);

        OnNextModal(
            [](QWidget* scan) {
                EXPECT_EQ(Control<QLineEdit>(scan, 3001)->text(), "10.77.0.2");
                EXPECT_EQ(Control<QLineEdit>(scan, 3010)->text(), "0.0.0.10");
                EXPECT_EQ(Control<QLineEdit>(scan, 3040)->text(), "0.0.0.20");
                Control<QLineEdit>(scan, 3010)->setText("10.77.0.3");
                Control<QLineEdit>(scan, 3040)->setText("10.77.0.5");
                Control<QPushButton>(scan, kOkButtonId)->click();
            },
            [&] { Choose(dialog, console::kArpItemId); });
        OnNextModal(
            [](QWidget* options) {
                Control<QRadioButton>(options, 186)->click();  // ARP timeout 30 ms
                Control<QRadioButton>(options, 165)->click();  // PING timeout 5 s
                Control<QPushButton>(options, kOkButtonId)->click();
            },
            [&] { Choose(dialog, console::kOptionsItemId); });

        password = "put";
        Choose(dialog, console::kWriteItemId);
        EXPECT_TRUE(boxes_.empty());
    }

    // The daemon's next "Get" shows the change, and its main profile has been rewritten.
    bool changed = false;
    for (int i = 0; i < 50 && !changed; ++i) {
        changed = HasEdit(Decode(daemonDir, Request(ns, kTestConfigPort, kCommandGet, "get")));
        if (!changed) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(changed) << daemon.Output();
    const std::string iniAfter = daemonDir.Read("NODULEX.INI");
    EXPECT_NE(iniAfter, iniBefore);
    EXPECT_TRUE(HasEdit(Decode(daemonDir, iniAfter)));

    // A "Read" that the daemon refuses leaves no local copy and keeps the record, silently.
    const ScanSettings edited = state.settings;
    EXPECT_EQ(edited.HostInterval[0].start[0], ntohl(inet_addr("10.77.0.3")));  // as typed
    {
        EnteredNamespace inside(ns);
        ASSERT_TRUE(inside.entered());
        password = "wrong";
        Choose(dialog, console::kReadItemId);
    }
    EXPECT_FALSE(console::testing::Exists(state.localProfile));
    EXPECT_TRUE(console::testing::SameRecord(state.settings, edited));
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace nodulex::lan
