// What the operator does with a fetched table: save it, start the port scanner on a host, open
// the help book and the About box.
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "viewer/about_box.h"
#include "viewer/help_window.h"
#include "viewer/viewer_window_fixture.h"

namespace nodulex::viewer::test {
namespace {

// Shell metacharacters in an address read from the result file: they must reach the scanner as
// plain text.
const std::string kHostileAddress = "$(touch pwned)";

// Gives four table rows, and the port scanner tests rely on their numbers: 0 and 2 are hosts, 1 is
// the separator, and 3 is a line that holds nothing but the hostile address.
std::string SaveRows() {
    return ReportLine("10.77.0.5", "0050-564d-0005", "", "files.nodulex.test") + kSeparatorLine +
           ReportLine("10.77.0.6", "0000-0c4d-0006", "", "router.nodulex.test") + kHostileAddress +
           "\r\n";
}

class TableSaveTest : public ViewerWindowTest {
  protected:
    // The daemon gets its file before the window opens, because the window fetches as part of its
    // start-up. The same text stays in file_ as the reference for what Save must write.
    MainWindow& FetchedWindow() {
        file_ = ResultFile("Network(s) - 10.77.0.0", SaveRows());
        daemon_.SetFile(file_);
        MainWindow& window = OpenWindow();
        EXPECT_TRUE(WaitForFetches(1));
        return window;
    }
    std::string file_;
};

TEST_F(TableSaveTest, SaveWritesTheFetchedFileUnchanged) {
    FetchedWindow();
    Button(kSaveButtonId)->click();
    EXPECT_TRUE(saves_.asked.empty()) << "the save path starts as Nodulex.txt";
    EXPECT_EQ(folder_.Read("Nodulex.txt"), file_);

    // Save As: the chosen name becomes the save path, which the next Save uses unasked.
    const QString chosen = QString::fromStdString(folder_.File("scan-monday.txt"));
    saves_.Queue(chosen);
    window_->Command(kSaveAsItemId);
    ASSERT_EQ(saves_.asked.size(), 1u);
    EXPECT_EQ(saves_.asked[0].title,
              QStringLiteral("Set name for saving Nodulex results as TEXT file"));
    // The prompt is offered the current save path as its starting name.
    EXPECT_EQ(saves_.asked[0].name, QStringLiteral("Nodulex.txt"));
    EXPECT_EQ(folder_.Read("scan-monday.txt"), file_);
    EXPECT_EQ(window_->savePath(), chosen);

    // The file is removed first, so finding it again proves that the second Save wrote it and that
    // it is not left over from Save As.
    std::remove(folder_.File("scan-monday.txt").c_str());
    Button(kSaveButtonId)->click();
    EXPECT_EQ(saves_.asked.size(), 1u);
    EXPECT_EQ(folder_.Read("scan-monday.txt"), file_);
    EXPECT_TRUE(boxes_.boxes.empty());
    // A widget has the keyboard focus only in an active window, so the check is waived where the
    // platform did not activate this one.
    EXPECT_TRUE(window_->table()->leftPane()->hasFocus() || !window_->isActiveWindow());
}

TEST_F(TableSaveTest, SaveAsCancelledWritesNothingAndKeepsThePath) {
    FetchedWindow();
    saves_.Queue(std::nullopt);
    window_->Command(kSaveAsItemId);
    EXPECT_EQ(saves_.asked.size(), 1u);
    // Cancel leaves the earlier path in force, so a later Save would still go to Nodulex.txt.
    EXPECT_EQ(window_->savePath(), QStringLiteral("Nodulex.txt"));
    EXPECT_FALSE(folder_.Exists("Nodulex.txt"));
}

TEST_F(TableSaveTest, SaveIntoAMissingFolderWarnsWithThePath) {
    FetchedWindow();
    // The parent folder does not exist, so opening the file fails. The warning must carry the full
    // path, and the folder must not be created along the way.
    const QString target = QString::fromStdString(folder_.File("no-such-folder/scan.txt"));
    saves_.Queue(target);
    window_->Command(kSaveAsItemId);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].title, QStringLiteral("Nodulex Warning"));
    EXPECT_EQ(boxes_.boxes[0].text, QStringLiteral("Error in fopen for ") + target);
    EXPECT_FALSE(std::filesystem::exists(target.toStdString()));
}

TEST_F(TableSaveTest, SaveAfterTheLocalCopyWentLeavesAnEmptyFile) {
    FetchedWindow();
    // Save copies from the local file and not from the table in memory. With that file gone the
    // target is still created, but it stays empty and no box appears.
    std::remove("Nodulex.Tmp");
    Button(kSaveButtonId)->click();
    EXPECT_TRUE(folder_.Exists("Nodulex.txt"));
    EXPECT_EQ(folder_.Read("Nodulex.txt"), "");
    EXPECT_TRUE(boxes_.boxes.empty());
}

// A stand-in port scanner on PATH that appends its argument count and arguments to a file.
class PortScannerTest : public TableSaveTest {
  protected:
    PortScannerTest() {
        std::filesystem::create_directory(folder_.File("bin"));
        folder_.Write("bin/Sockwalk.exe", "#!/bin/sh\nprintf '%s|%s|\\n' \"$#\" \"$1\" >> \"" +
                                              folder_.File("sockwalk-calls.txt") + "\"\n");
        // The script needs its execute permission before it can be started as a program.
        chmod(folder_.File("bin/Sockwalk.exe").c_str(), 0755);
        const char* path = std::getenv("PATH");
        // getenv gives null when PATH is not set, and a std::string must not be built from null.
        oldPath_ = path != nullptr ? path : "";
        // The script's folder goes in front, so a lookup finds it before any real program of that
        // name.
        setenv("PATH", (folder_.File("bin") + ":" + oldPath_).c_str(), 1);
    }
    // PATH belongs to the whole process, so it is put back for the tests that run later.
    ~PortScannerTest() override { setenv("PATH", oldPath_.c_str(), 1); }

    std::string Calls() const { return folder_.Read("sockwalk-calls.txt"); }
    // The scanner is a process of its own and writes at some later time, so its output is polled.
    // The newline ends a record, so counting newlines counts finished calls.
    bool WaitForCalls(std::size_t lines) {
        return WaitUntil([&] {
            const std::string calls = Calls();
            return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n')) >= lines;
        });
    }
    // visualRect gives coordinates within the viewport, so the mouse events must be sent to the
    // viewport and not to the pane.
    void DoubleClickRow(int row) {
        QTreeView* pane = window_->table()->leftPane();
        const QRect cell = pane->visualRect(window_->table()->model()->index(row, kIpColumn));
        // As a mouse does it: a click, then the second press that makes it a double-click.
        QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, cell.center());
    }
    std::string oldPath_;
};

TEST_F(PortScannerTest, DoubleClickOrEnterStartsTheScannerWithTheRowsAddress) {
    FetchedWindow();
    ASSERT_EQ(window_->table()->rowCount(), 4);
    DoubleClickRow(1);  // the separator: nothing
    DoubleClickRow(0);
    ASSERT_TRUE(WaitForCalls(1));
    // One double-click must start one scanner. The pause lets a second call, from the single click
    // or from the separator row, show up before the file is compared.
    QTest::qWait(200);
    EXPECT_EQ(Calls(), "1|10.77.0.5      |\n") << "one argument, 15 characters";

    QTreeView* pane = window_->table()->leftPane();
    // Enter acts on the current row, so the second host is made current without a click.
    pane->setCurrentIndex(window_->table()->model()->index(2, kIpColumn));
    QTest::keyClick(pane, Qt::Key_Return);
    ASSERT_TRUE(WaitForCalls(2));
    EXPECT_EQ(Calls(), "1|10.77.0.5      |\n1|10.77.0.6      |\n");

    // No shell ever sees the address.
    DoubleClickRow(3);
    ASSERT_TRUE(WaitForCalls(3));
    // Earlier records begin with "1|10", so searching for "1|$" finds the hostile one. It must
    // arrive as a single argument, blank included.
    EXPECT_EQ(Calls().substr(Calls().rfind("1|$")), "1|" + kHostileAddress + "|\n");
    // A shell would have run the touch command and left this file behind.
    EXPECT_FALSE(folder_.Exists("pwned"));
}

TEST_F(TableSaveTest, GeneralHelpShowsTheOperatorsGuide) {
    FetchedWindow();
    window_->Command(kGeneralHelpItemId);
    HelpWindow* shown = nullptr;
    // The help window is a top-level widget, so it is searched for among those. The cast relies on
    // the object name to tell its type.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("HelpWindow") && top->isVisible()) {
            shown = static_cast<HelpWindow*>(top);
        }
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->browser()->toPlainText().contains(QStringLiteral("Sockwalk.exe")));
    // Asking again shows the same window.
    window_->Command(kGeneralHelpItemId);
    int open = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        open += top->objectName() == QStringLiteral("HelpWindow") && top->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(open, 1);
    // Closing the main window must take the help window with it.
    window_->close();
    EXPECT_TRUE(WaitUntil([&] { return !shown->isVisible(); }, 2s));
}

TEST_F(TableSaveTest, AboutShowsTheBannerUntilOk) {
    FetchedWindow();
    bool checked = false;
    // The About box is modal, so Command does not return until it is closed. The zero timer fires
    // inside the box's own event loop, which lets the lambda inspect the box and then click OK.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5s));
        QWidget* box = QApplication::activeModalWidget();
        EXPECT_EQ(box->objectName(), QStringLiteral("400"));
        EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
        auto* banner = box->findChild<QLabel*>(QStringLiteral("banner"));
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->text(), QStringLiteral("Nodulex 2.8.0"));
        EXPECT_EQ(banner->font().pointSize(), 14);
        auto* ok = FindById<QPushButton>(box, 1);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), QStringLiteral("&OK"));
        // A failed ASSERT leaves the lambda early, so this is reached only when the checks before
        // it have passed.
        checked = true;
        ok->click();
    });
    window_->Command(kAboutItemId);
    EXPECT_TRUE(checked);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace nodulex::viewer::test
