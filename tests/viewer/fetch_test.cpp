// Running scans and fetching results against a fake daemon on loopback: the requests, the local
// copy, the table it fills, and what the window shows while a fetch runs.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTreeView>

#include "viewer/viewer_window_fixture.h"

namespace nodulex::viewer::test {
namespace {

// Opens the viewer window against a fake daemon that serves a prepared result file, then checks
// the requests sent, the local copy, the table and the state of the controls. Opening the window
// starts a fetch by itself, so the result file, the queued password answers and the folder's
// contents must be in place before OpenWindow. The waits take a running total of finished fetches:
// after the opening fetch, one started by a click is number 2. Table pointers are read again after
// a fetch, because a successful one builds a new table.
const std::string kLongName(63, 'h');  // a host name at its limit
const std::string kDomainLine =
    "Network(s) - 10.77.0.0     Domain - WORKGROUP     Computer - SCANNER";

// Six table rows, the separator included: 0 localhost, 1 the scanner, 2 the separator, 3 FILESRV,
// 4 the router, 5 MAC-MINI. The tests address cells by these indexes, so a row added or moved here
// changes their expectations. Between them the rows cover a missing MAC, a missing NetBIOS name, a
// missing host name and a host name at full length.
std::string DomainRows() {
    return ReportLine("127.0.0.1", "", "", "localhost") +
           ReportLine("10.77.0.2", "001b-214d-0002", "SCANNER", "scanner.nodulex.test") +
           kSeparatorLine + ReportLine("10.77.0.5", "0050-564d-0005", "FILESRV", kLongName) +
           ReportLine("10.77.0.6", "0000-0c4d-0006", "", "router.nodulex.test") +
           ReportLine("10.77.0.7", "0003-934d-0007", "MAC-MINI", "");
}

// The position must hold an item, as item() gives null for one that does not. Callers check the
// row count before they read cells.
QString Cell(const ResultTable* table, int row, int column) {
    return table->model()->item(row, column)->text();
}

// Pads on the right to the column's width and leaves longer text uncut: "FILESRV" at 16 becomes
// its 7 letters and 9 spaces.
QString Padded(const char* text, int width) {
    return QString::fromLatin1(text).leftJustified(width, QLatin1Char(' '));
}

using FetchTest = ViewerWindowTest;

TEST_F(FetchTest, FetchFillsTheTableWithMakersAndNetbiosNames) {
    const std::string file = ResultFile(kDomainLine, DomainRows());
    daemon_.SetFile(file);
    MainWindow& window = OpenWindow();
    ASSERT_TRUE(WaitForFetches(1));
    EXPECT_TRUE(boxes_.boxes.empty());

    // A single block shows that opening the window asks for the results once and does not also
    // start a scan.
    ASSERT_EQ(daemon_.Blocks().size(), 1u);
    EXPECT_EQ(daemon_.Blocks()[0], BuildCommandBlock("See", "see"));
    // The local copy must equal the served file byte for byte, title lines and padding included.
    EXPECT_EQ(folder_.Read("Nodulex.Tmp"), file);
    EXPECT_EQ(Control<QLabel>(kStatusLineId)->text(),
              QStringLiteral("Nodulex 2.8.0 21/12/2026 10:15:42"));

    const ResultTable* table = window.table();
    ASSERT_EQ(table->objectName(), QStringLiteral("300"));
    EXPECT_EQ(table->titleLine()->text(), QString::fromStdString(kDomainLine));
    // Fatal, because the header items below are dereferenced by column number.
    ASSERT_EQ(table->columnCount(), 5);
    const QStringList titles = {QStringLiteral("          IP address          "),
                                QStringLiteral("Host name                    "),
                                QStringLiteral("       MAC address       "),
                                QStringLiteral("Manufacturer"), QStringLiteral("NetBIOS name")};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(table->model()->horizontalHeaderItem(c)->text(), titles[c]);
    }
    EXPECT_EQ(table->model()->horizontalHeaderItem(0)->textAlignment(), Qt::AlignCenter);
    // Masked, so that a vertical flag set next to AlignLeft does not matter.
    EXPECT_EQ(table->model()->horizontalHeaderItem(2)->textAlignment() & Qt::AlignLeft,
              Qt::AlignLeft);

    // Rows in file order, the fixed columns as they stand, padding included.
    ASSERT_EQ(table->rowCount(), 6);
    // 9 characters of address and 6 spaces fill the 15 of the column.
    EXPECT_EQ(Cell(table, 0, kIpColumn), Padded("127.0.0.1", 15));
    EXPECT_EQ(Cell(table, 0, kHostNameColumn), QStringLiteral("localhost"));
    EXPECT_EQ(Cell(table, 0, kMacColumn), Padded("", 14));
    // The separator is stored like any other row: its first 15 characters, 12 dashes and 3 spaces,
    // land in the address column.
    EXPECT_EQ(Cell(table, 2, kIpColumn), QStringLiteral("------------   "));
    EXPECT_EQ(Cell(table, 3, kHostNameColumn), QString::fromStdString(kLongName));
    EXPECT_EQ(Cell(table, 3, kMacColumn), QStringLiteral("0050-564d-0005"));
    EXPECT_EQ(Cell(table, 3, kNetbiosColumn), Padded("FILESRV", 16));
    EXPECT_EQ(Cell(table, 5, kHostNameColumn), QString());
    // The maker's name is the list entry after its key, the space included; no match, a
    // separator, a missing MAC and an entry that is only a key give an empty cell.
    EXPECT_EQ(Cell(table, 3, kManufacturerColumn), QStringLiteral(" VMware, Inc."));
    // The vendor part of a MAC is its first three bytes, so 0000-0c4d-0006 belongs to 00 00 0c.
    EXPECT_EQ(Cell(table, 4, kManufacturerColumn), QStringLiteral(" Cisco Systems, Inc"));
    EXPECT_EQ(Cell(table, 1, kManufacturerColumn), QString());
    EXPECT_EQ(Cell(table, 2, kManufacturerColumn), QString());
    EXPECT_EQ(Cell(table, 0, kManufacturerColumn), QString());
    EXPECT_EQ(Cell(table, 5, kManufacturerColumn), QString());

    // Two panes: up to Manufacturer on the left, the NetBIOS name on the right, the bar at 198.
    ASSERT_NE(table->splitter(), nullptr);
    ASSERT_NE(table->rightPane(), nullptr);
    // value(0) gives 0 for an empty list, so a splitter without panes fails the comparison instead
    // of crashing.
    EXPECT_EQ(table->splitter()->sizes().value(0), 198);
    // The split is made with hidden columns: the NetBIOS column is hidden on the left, and the
    // columns up to Manufacturer on the right.
    EXPECT_TRUE(table->leftPane()->isColumnHidden(kNetbiosColumn));
    EXPECT_FALSE(table->leftPane()->isColumnHidden(kManufacturerColumn));
    for (int c = kIpColumn; c <= kManufacturerColumn; ++c) {
        EXPECT_TRUE(table->rightPane()->isColumnHidden(c));
    }
    // One selection for both panes, one row at a time, nothing editable.
    EXPECT_EQ(table->rightPane()->selectionModel(), table->leftPane()->selectionModel());
    EXPECT_EQ(table->leftPane()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(table->leftPane()->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The edit triggers belong to the view and this flag to the item, so both are checked.
    EXPECT_FALSE(table->model()->item(3, kHostNameColumn)->isEditable());

    // The rebuilt table sits where the layout puts a table.
    EXPECT_EQ(table->geometry(),
              QRect(0, 0, window.client()->width(), window.client()->height() - 50));
    EXPECT_TRUE(Button(kSaveButtonId)->isEnabled());
    EXPECT_TRUE(Button(kViewButtonId)->isEnabled());
}

// The two files differ in their network line: the first has only networks and ranges, the second
// names a domain. The domain brings the NetBIOS column and with it the splitter, even when the
// file has no rows at all.
TEST_F(FetchTest, DomainInTheNetworkLineDecidesBetweenFourAndFiveColumns) {
    const std::string plainRows = ReportLine("10.77.0.5", "0050-564d-0005", "", "a.test");
    daemon_.SetFile(ResultFile("Network(s) - 10.77.0.0 10.78.0.10-10.78.0.12", plainRows));
    MainWindow& window = OpenWindow();
    ASSERT_TRUE(WaitForFetches(1));
    const ResultTable* first = window.table();
    EXPECT_EQ(first->columnCount(), 4);
    EXPECT_EQ(first->splitter(), nullptr);
    EXPECT_EQ(first->rowCount(), 1);

    // `first` must not be used from here on, since the next fetch replaces the table. The new file
    // has no rows, so a row kept from the first one would show in the count.
    daemon_.SetFile(ResultFile(kDomainLine, ""));
    Button(kViewButtonId)->click();
    ASSERT_TRUE(WaitForFetches(2));
    // A new table: title line and column titles, no rows.
    EXPECT_EQ(window.table()->columnCount(), 5);
    EXPECT_EQ(window.table()->rowCount(), 0);
    ASSERT_NE(window.table()->splitter(), nullptr);
    EXPECT_EQ(window.table()->splitter()->sizes().value(0), 198);
    EXPECT_EQ(window.table()->titleLine()->text(), QString::fromStdString(kDomainLine));
    // An old table left among the window's children would carry the same id and could be found in
    // place of the current one.
    EXPECT_EQ(FindById<ResultTable>(&window, kTableId), window.table()) << "one table only";
}

TEST_F(FetchTest, WrongPasswordShowsNothingAndLeavesNoLocalCopy) {
    daemon_.SetFile(ResultFile(kDomainLine, DomainRows()));
    // Answers are queued by prompt: 3300 asks for the password for viewing, 3400 for the one for
    // running a scan.
    answers_.Queue(3300, QStringLiteral("wrong"));
    // With an older copy in place, its absence afterwards proves that the fetch removed it, not
    // merely that none was written.
    folder_.Write("Nodulex.Tmp", "an older fetch\r\n");
    MainWindow& window = OpenWindow();
    ASSERT_TRUE(WaitForFetches(1));
    EXPECT_EQ(daemon_.Count("See"), 1);
    // A refused password is silent, unlike a failed connection, which warns.
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_FALSE(folder_.Exists("Nodulex.Tmp"));
    EXPECT_FALSE(Button(kSaveButtonId)->isEnabled());
    // View comes back on so that the user can try again, while Save stays off for want of results.
    EXPECT_TRUE(Button(kViewButtonId)->isEnabled());
    EXPECT_FALSE(window.state().resultsAvailable);
    EXPECT_EQ(window.table()->columnCount(), 0) << "the table stays as it was";
}

TEST_F(FetchTest, UnreachableDaemonWarnsErrorInConnectForRunAndView) {
    answers_.Queue(3400, QStringLiteral("run"));
    MainWindow& window = OpenWindow({QStringLiteral("127.0.0.1"), QString::number(ClosedPort())});
    // A fetch that cannot connect still counts as finished; otherwise this wait would run out.
    ASSERT_TRUE(WaitForFetches(1));
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].title, QStringLiteral("Nodulex Warning"));
    EXPECT_EQ(boxes_.boxes[0].text, QStringLiteral("Error in connect"));
    EXPECT_EQ(boxes_.boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(Button(kViewButtonId)->isEnabled());
    EXPECT_FALSE(Button(kSaveButtonId)->isEnabled());

    Button(kRunButtonId)->click();
    ASSERT_TRUE(WaitUntil([&] { return boxes_.boxes.size() == 2; }));
    EXPECT_EQ(boxes_.boxes[1].text, QStringLiteral("Error in connect"));
    // Waited for rather than checked at once, as the count may drop only after the warning has
    // been shown.
    EXPECT_TRUE(WaitUntil([&] { return window.state().runEvent.QueryPostCount() == 0; }));
}

TEST_F(FetchTest, DuringAFetchViewAndSaveAreOffAndRepeatedViewsAreAbsorbed) {
    daemon_.SetFile(ResultFile(kDomainLine, DomainRows()));
    MainWindow& window = OpenWindow();
    // The opening fetch must finish first: it turns Save on, so finding Save off below is the work
    // of the second fetch.
    ASSERT_TRUE(WaitForFetches(1));

    // While the daemon holds its answer the fetch cannot end, which gives the checks below a
    // stable state to look at.
    daemon_.Hold();
    Button(kViewButtonId)->click();
    ASSERT_TRUE(daemon_.WaitForHeld(5s));
    ASSERT_TRUE(WaitUntil([&] { return !Button(kViewButtonId)->isEnabled(); }));
    EXPECT_FALSE(Button(kSaveButtonId)->isEnabled());

    auto* file = FindById<QMenu>(&window, kFileMenuId);
    ASSERT_NE(file, nullptr);
    const auto itemEnabled = [&](int id) { return FindById<QAction>(&window, id)->isEnabled(); };
    file->popup(window.mapToGlobal(QPoint(0, 0)));
    EXPECT_FALSE(itemEnabled(kViewItemId));
    EXPECT_FALSE(itemEnabled(kSaveItemId));
    EXPECT_FALSE(itemEnabled(kSaveAsItemId));
    EXPECT_TRUE(itemEnabled(kRunItemId));
    EXPECT_TRUE(itemEnabled(kExitItemId));
    file->close();

    // The menu item and the accelerator during the fetch: absorbed by the one running.
    window.Command(kViewItemId);
    QTest::keyClick(&window, Qt::Key_V, Qt::AltModifier);
    daemon_.Release();
    ASSERT_TRUE(WaitForFetches(2));
    // A fetch that must not happen cannot be waited for, so this gives a wrongly queued third one
    // time to reach the daemon.
    QTest::qWait(300);
    // Two requests: the opening fetch and the held click. The menu command and the key press add
    // none.
    EXPECT_EQ(daemon_.Count("See"), 2);
    EXPECT_EQ(counter_->Count(Notification::FetchDone), 2);

    file->popup(window.mapToGlobal(QPoint(0, 0)));
    EXPECT_TRUE(itemEnabled(kViewItemId));
    EXPECT_TRUE(itemEnabled(kSaveItemId));
    EXPECT_TRUE(itemEnabled(kSaveAsItemId));
    file->close();
}

TEST_F(FetchTest, AcceleratorsPressTheButtonsInEitherCase) {
    daemon_.SetFile(ResultFile(kDomainLine, DomainRows()));
    // No value stands for a cancelled prompt. The opening fetch then sends nothing and is not
    // counted, so the window starts without results and the first Alt+V is fetch number 1.
    answers_.Queue(3300, std::nullopt);
    answers_.Queue(3400, QStringLiteral("run-password"));
    MainWindow& window = OpenWindow();
    // The accelerators need the active window, so no key is sent before the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Save is off without results: its key does nothing.
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_FALSE(folder_.Exists("Nodulex.txt"));

    QTest::keyClick(&window, Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(WaitForFetches(1));
    QTest::keyClick(&window, Qt::Key_V, Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_TRUE(WaitForFetches(2));
    // One request for each case of the key; the cancelled opening fetch left no trace at the
    // daemon.
    EXPECT_EQ(daemon_.Count("See"), 2);

    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(folder_.Exists("Nodulex.txt"));

    QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([&] { return daemon_.Count("Run") == 1; }));
    EXPECT_EQ(daemon_.Blocks().back(), BuildCommandBlock("Run", "run-password"));
    QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([&] { return daemon_.Count("Run") == 2; }));

    // Comes last because it closes the window.
    QTest::keyClick(&window, Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return !window.isVisible(); }));
}

TEST_F(FetchTest, RowsPastTheRowStoreAreNotStored) {
    std::string rows;
    // Two rows more than the store holds, so that an overrun by a single row would also show in
    // the count.
    for (int i = 0; i < kMaxHostRows + 2; ++i) {
        rows += "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\r\n";
    }
    daemon_.SetFile(ResultFile("Network(s) - 10.0.0.0", rows));
    MainWindow& window = OpenWindow();
    ASSERT_TRUE(WaitForFetches(1));
    EXPECT_EQ(window.table()->rowCount(), kMaxHostRows);
    // The last stored row is number 2047: 2047 / 256 = 7 and 2047 % 256 = 255. The literal has to
    // change together with kMaxHostRows.
    EXPECT_EQ(Cell(window.table(), kMaxHostRows - 1, kIpColumn), QStringLiteral("10.0.7.255"));
}

TEST_F(FetchTest, WithoutManufacturerListEveryMakerCellIsEmpty) {
    // Removed before the window opens, so that no maker can have been loaded from it. The missing
    // list must leave the rows themselves intact.
    std::remove("oui.lst");
    daemon_.SetFile(ResultFile(kDomainLine, DomainRows()));
    MainWindow& window = OpenWindow();
    ASSERT_TRUE(WaitForFetches(1));
    EXPECT_EQ(window.state().makers.count, 0);
    ASSERT_EQ(window.table()->rowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(Cell(window.table(), row, kManufacturerColumn), QString()) << row;
    }
}

}  // namespace
}  // namespace nodulex::viewer::test
