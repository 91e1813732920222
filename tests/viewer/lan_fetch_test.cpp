// The viewer against a real nodulexd scanning the namespace test LAN, with Samba nmbd peers for
// the NetBIOS names. The viewer's window stays on this thread, which enters the scanner's
// network namespace while the window starts, so the worker threads it starts live there.
// Needs root; skipped otherwise.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <QLabel>
#include <QTreeView>
#include <fstream>
#include <iterator>

#include "common/manufacturer_list.h"
#include "lan/lan_fixture.h"
#include "viewer/viewer_window_fixture.h"

namespace nodulex::viewer::test {
namespace {

// This thread in another network namespace until the end of the scope.
class NamespaceGuard {
  public:
    // Namespace membership belongs to the thread, so the current one is opened through thread-self
    // rather than self, and it is opened before anything changes because this descriptor is the
    // way back.
    explicit NamespaceGuard(const std::string& ns)
        : home_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        const int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        // The order of the tests matters: without a descriptor for home the thread stays where it
        // is, since it could not return. A failed open or setns leaves entered_ false, which
        // callers have to check because the constructor does not throw.
        entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        // The thread stays in the namespace without this descriptor, so it is closed whether or
        // not the switch worked.
        if (target >= 0) {
            close(target);
        }
    }
    ~NamespaceGuard() {
        // Switches back only after a successful entry, and before home_ is closed, because setns
        // needs the open descriptor.
        if (entered_) {
            setns(home_, CLONE_NEWNET);
        }
        if (home_ >= 0) {
            close(home_);
        }
    }
    bool entered() const { return entered_; }

  private:
    int home_;
    bool entered_ = false;
};

// Counts matches that may overlap, because the search resumes one character after each hit: "aa"
// occurs twice in "aaa". Here it counts line ends and "Scan ended" lines, which cannot overlap
// themselves.
int Occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class ViewerLanTest : public testing::Test {
  protected:
    // Builds one LAN and one daemon for the whole suite, since a scan may take up to 90 seconds.
    // An early return leaves the later pointers null, and SetUp turns that into a skip or a
    // failure before a test can use them.
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            return;
        }
        // The process id in the name keeps runs that happen at the same time from using the same
        // one.
        lan_ = new lan::TestLan("nxv" + std::to_string(getpid()), 12, true);
        if (!lan_->ok()) {
            return;
        }
        daemonDir_ = new lan::WorkDir;
        ScanSettings settings;
        settings.NumIPaddr = 1;
        settings.AddrInfoIP[0].address = inet_addr(lan_->Env("SCAN_IP").c_str());
        settings.NBactive = 1;
        lan::PrepareDaemonDir(*daemonDir_, settings);
        daemon_ = new lan::DaemonProcess(lan_->Env("SCAN_NS"), daemonDir_->path());
        // The result of the wait is not used here. SetUp looks for the same line in the daemon's
        // output, so a scan that never ended fails each test with that output as the message.
        daemon_->WaitFor("Scan ended\n", 1, std::chrono::seconds(90));
    }
    static void TearDownTestSuite() {
        // Goes in the reverse order of creation, so the daemon is gone before its directory and
        // the network it runs in. After an early return in SetUpTestSuite some pointers are null,
        // and deleting null does nothing.
        delete daemon_;
        delete daemonDir_;
        delete lan_;
        daemon_ = nullptr;
        daemonDir_ = nullptr;
        lan_ = nullptr;
    }
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        // This has to come before the next check: daemon_ is created only when the LAN came up, so
        // the fatal assertion keeps a null daemon_ from being used.
        ASSERT_TRUE(lan_ != nullptr && lan_->ok()) << "the test LAN did not come up";
        ASSERT_NE(daemon_->Output().find("Scan ended\n"), std::string::npos) << daemon_->Output();
        // The manufacturer lists are copied into the test's own work folder, because the maker
        // column is checked against names looked up from there.
        for (const std::string list : {kManufacturerFile, kManufacturerBlockFile}) {
            folder_.Write(list, ReadFile(lan::BinDir() + "/" + list));
        }
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Starts a window whose workers live in the scanner's namespace and waits for its fetch.
    std::unique_ptr<MainWindow> FetchFromDaemon(NotificationCounter*& counter) {
        auto window = std::make_unique<MainWindow>();
        counter = new NotificationCounter(window.get());
        // The window owns the counter through Qt's parent link, so the pointer handed to the
        // caller is valid only while the returned window lives.
        counter->setParent(window.get());
        {
            // A new thread inherits the namespace of the thread that creates it, so the guard
            // needs to cover Start alone. Once its scope ends this thread is home again, while the
            // workers stay in the scanner's namespace.
            NamespaceGuard inScanner(lan_->Env("SCAN_NS"));
            EXPECT_TRUE(inScanner.entered());
            // A dotted address: the viewer looks nothing up.
            EXPECT_TRUE(
                window->Start({QStringLiteral("127.0.0.1"), QString::number(lan::kTestViewPort)}));
        }
        window->Open();
        // A timeout is recorded as a failure but does not stop the test: the window is returned
        // either way.
        EXPECT_TRUE(WaitUntil([&] { return counter->Count(Notification::FetchDone) >= 1; }, 10s));
        return window;
    }

    static lan::TestLan* lan_;
    static lan::WorkDir* daemonDir_;
    static lan::DaemonProcess* daemon_;
    WorkFolder folder_;
    BoxRecorder boxes_;
};

lan::TestLan* ViewerLanTest::lan_ = nullptr;
lan::WorkDir* ViewerLanTest::daemonDir_ = nullptr;
lan::DaemonProcess* ViewerLanTest::daemon_ = nullptr;

TEST_F(ViewerLanTest, FetchShowsTheDaemonsScanWithMakersAndNetbiosNames) {
    PasswordAnswers answers(QStringLiteral("see"));
    NotificationCounter* counter = nullptr;
    std::unique_ptr<MainWindow> window = FetchFromDaemon(counter);
    EXPECT_TRUE(boxes_.boxes.empty());

    // A second request, made without the viewer, gives the reference text. The viewer's local copy
    // must equal it byte for byte.
    const std::string report =
        lan::Request(lan_->Env("SCAN_NS"), lan::kTestViewPort, kCommandSee, "see");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(folder_.Read("Nodulex.Tmp"), report);
    // Cuts out the second line of the report, from two characters after the first line end up to
    // the next one. In "a\r\nbc\r\n" the line ends are at 1 and 5, so the cut starts at 3 and is 5
    // - 1 - 2 = 2 characters long: "bc".
    const std::string networkLine =
        report.substr(report.find("\r\n") + 2,
                      report.find("\r\n", report.find("\r\n") + 2) - report.find("\r\n") - 2);
    const ResultTable* table = window->table();
    EXPECT_EQ(table->titleLine()->text(), QString::fromStdString(networkLine));
    ASSERT_TRUE(HasNetbiosColumn(networkLine)) << networkLine;
    EXPECT_EQ(table->columnCount(), 5);
    // Three of the lines in the report are not table rows, so a report with 10 line ends must give
    // 7 rows.
    EXPECT_EQ(table->rowCount(), Occurrences(report, "\r\n") - 3);
    // The servers of the logon domain carry their NetBIOS names.
    const std::string domainMark = "Domain - ";
    // Takes the word between the mark and the next blank. In "Domain - LAB x" the mark is at 0
    // with 9 characters and the blank at 12, so the length is 12 - 0 - 9 = 3: "LAB".
    const std::string domain =
        networkLine.substr(networkLine.find(domainMark) + domainMark.size(),
                           networkLine.find(' ', networkLine.find(domainMark) + domainMark.size()) -
                               networkLine.find(domainMark) - domainMark.size());
    int named = 0;
    for (const lan::NetbiosPeer& peer : lan_->netbiosPeers()) {
        const auto rows = table->model()->findItems(
            QString::fromStdString(peer.ip).leftJustified(15, QLatin1Char(' ')), Qt::MatchExactly,
            kIpColumn);
        // Peers of another workgroup, or without exactly one row, are passed over. The count after
        // the loop makes sure that at least one name was really compared.
        if (peer.workgroup == domain && rows.size() == 1) {
            EXPECT_EQ(table->model()->item(rows[0]->row(), kNetbiosColumn)->text(),
                      QString::fromStdString(peer.name).leftJustified(16, QLatin1Char(' ')));
            ++named;
        }
    }
    EXPECT_GE(named, 1) << "no server of " << domain << " in the table";

    ManufacturerList makers;
    LoadManufacturerList(makers, folder_.File("oui.lst"));
    int found = 0;
    for (const lan::LanHost& host : lan_->hosts()) {
        if (host.subnet != "A") {
            continue;
        }
        const QString ip = QString::fromStdString(host.ip).leftJustified(15, QLatin1Char(' '));
        const auto rows = table->model()->findItems(ip, Qt::MatchExactly, kIpColumn);
        // Fatal on purpose, because the next line reads rows[0].
        ASSERT_EQ(rows.size(), 1) << host.ip;
        const int row = rows[0]->row();
        const std::string mac = lan::MacText(host.mac);
        const auto cell = [&](int column) {
            return table->model()->item(row, column)->text().toStdString();
        };
        EXPECT_EQ(cell(kMacColumn), mac);
        // The expected host name is cut to 63 characters, so a longer name on the LAN must appear
        // shortened in the table.
        EXPECT_EQ(cell(kHostNameColumn), host.name.substr(0, 63));
        // Checked apart from the comparison below, which would also hold if the cell and the
        // looked-up name were both empty.
        EXPECT_FALSE(cell(kManufacturerColumn).empty()) << mac;
        EXPECT_EQ(cell(kManufacturerColumn), makers.Name(FindManufacturer(makers, mac)));
        ++found;
    }
    // Guards against a loop that passes because it skipped nearly every host.
    EXPECT_GE(found, 6);

    QTest::mouseClick(FindById<QPushButton>(window.get(), kSaveButtonId), Qt::LeftButton);
    EXPECT_EQ(folder_.Read("Nodulex.txt"), report);
}

TEST_F(ViewerLanTest, WrongViewPasswordShowsNothingAndRunStartsAScan) {
    PasswordAnswers answers;
    // Answers are queued by dialog id: 3300 is the VIEW password asked for at start, 3400 the
    // password asked for when Run is chosen.
    answers.Queue(3300, QStringLiteral("not-the-password"));
    answers.Queue(3400, QStringLiteral("run"));
    NotificationCounter* counter = nullptr;
    std::unique_ptr<MainWindow> window = FetchFromDaemon(counter);
    EXPECT_TRUE(boxes_.boxes.empty());
    // A refused password still ends the fetch with its notification, but no local copy appears.
    // Save therefore stays disabled, while View is enabled so the operator can try again.
    EXPECT_FALSE(folder_.Exists("Nodulex.Tmp"));
    EXPECT_FALSE(FindById<QPushButton>(window.get(), kSaveButtonId)->isEnabled());
    EXPECT_TRUE(FindById<QPushButton>(window.get(), kViewButtonId)->isEnabled());

    // The output already holds the end of the suite's first scan, so the count is taken before Run
    // and the wait is for one more: with 1 seen before, it waits for 2.
    const int scans = Occurrences(daemon_->Output(), "Scan ended\n");
    window->Command(kRunButtonId);
    EXPECT_TRUE(daemon_->WaitFor("Scan ended\n", scans + 1, std::chrono::seconds(60)))
        << daemon_->Output();
    EXPECT_TRUE(boxes_.boxes.empty());
}

}  // namespace
}  // namespace nodulex::viewer::test
