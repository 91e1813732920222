// Takes the picture of a filled viewer window for the documentation. Run by hand on a display,
// for example under Xvfb, from the build folder:
//
//   xvfb-run -s '-screen 0 1024x768x24' tests/viewer_screenshot ../docs/viewer.png
//
// It serves a realistic result file from a fake daemon on loopback, so nothing leaves the
// machine.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTreeView>
#include <cstdio>

#include "common/ui/password_dialog.h"
#include "viewer/main_window.h"
#include "viewer/result_table.h"
#include "viewer/viewer_fixtures.h"

namespace {

using namespace nodulex::viewer::test;

std::string SampleRows() {
    return ReportLine("127.0.0.1", "", "", "localhost") +
           ReportLine("192.168.10.2", "001b-2142-0a02", "INVENTORY", "inventory.example.lan") +
           kSeparatorLine + ReportLine("192.168.10.1", "0000-0c07-ac01", "", "gw.example.lan") +
           ReportLine("192.168.10.11", "0050-5691-2c0b", "FILESRV", "files.example.lan") +
           ReportLine("192.168.10.12", "0003-9344-120c", "DESIGN-MAC", "design-01.example.lan") +
           ReportLine("192.168.10.17", "00e0-4c68-0111", "RECEPTION", "reception.example.lan") +
           ReportLine("192.168.10.23", "3c5a-b4a1-0217", "", "printer-2f.example.lan") +
           ReportLine("192.168.10.31", "001b-2190-331f", "ACCOUNTS", "accounts.example.lan") +
           kSeparatorLine + ReportLine("192.168.20.5", "", "", "vpn.example.lan") +
           ReportLine("192.168.20.9", "", "", "backup.example.lan");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: viewer_screenshot OUTPUT.png\n");
        return 2;
    }
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    WorkFolder folder;
    folder.Write(
        "oui.lst",
        "0000-0c Cisco Systems, Inc\n0003-93 Apple, Inc.\n001b-21 Intel Corporate\n"
        "0050-56 VMware, Inc.\n00e0-4c REALTEK SEMICONDUCTOR CORP.\n3c5a-b4 Google, Inc.\n");
    FakeDaemon daemon(
        ResultFile("Network(s) - 192.168.10.0 192.168.20.1-192.168.20.20     "
                   "Domain - OFFICE     Computer - INVENTORY",
                   SampleRows()));
    nodulex::SetPasswordHook([](const nodulex::PasswordDialogTemplate&) {
        return std::optional<QString>(QStringLiteral("see"));
    });
    nodulex::viewer::MainWindow window;
    if (!window.Start({QStringLiteral("127.0.0.1"), daemon.portText()})) {
        return 1;
    }
    window.Open();
    window.resize(820, 400);
    if (!WaitUntil([&] { return window.table()->rowCount() == 12; }, 10s)) {
        std::fprintf(stderr, "the fetch did not arrive\n");
        return 1;
    }
    window.table()->leftPane()->setCurrentIndex(window.table()->model()->index(4, 0));
    // The split bar moved right, as an operator would, so the makers show beside the names.
    window.table()->splitter()->setSizes({640, 180});
    WaitUntil([] { return false; }, 500ms);  // let it paint
    return window.grab().save(output) ? 0 : 1;
}
