// Opens each of the console's dialogs on a sample record and saves a picture of it:
//   console_screenshots DIR   writes DIR/console-main.png, console-scan-settings.png,
//                             console-options.png, console-ping.png, console-password.png
// Run it on a display (xvfb-run works); it talks to no daemon.
#include <arpa/inet.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "common/address_ranges.h"
#include "common/ui/find_by_id.h"
#include "console/main_dialog.h"
#include "console/options_dialog.h"
#include "console/ping_setting_dialog.h"
#include "console/scan_setting_dialog.h"

namespace {

using namespace nodulex;
using namespace nodulex::console;

// Settings as a "Read" from a daemon scanning two interfaces might bring them.
void FillSample(ScanSettings& s) {
    s.NumIPaddr = 2;
    s.AddrInfoIP[0] = {inet_addr("10.77.0.2"), 0, 0xffffff00u, 0};
    s.NumIPinterval[0] = 2;
    s.HostInterval[0] = {{10, 100, 0}, {20, 120, 0}};
    s.AddrInfoIP[1] = {inet_addr("192.168.1.5"), 1, 0xffffff00u, 0};
    AddHostRange(s, 2, "192.168.1.30", "192.168.1.60");
    AddPingRange(s, "10.78.0.1", "10.78.0.20");
    AddPingRange(s, "172.16.5.1", "172.16.5.254");
    s.NBactive = 1;
    s.NBnumInt[0] = 1;
    s.NBinterface = 1;
    s.ArpTO = 30;
    s.AutoRun = 1;
    s.Interval = 30;
    s.AutoLog = 1;
    s.CreateHTML = 1;
    std::snprintf(s.HTMLpath, sizeof s.HTMLpath, "/var/www/html/nodulex.htm");
}

bool Save(QWidget* widget, const QDir& dir, const char* name) {
    widget->show();
    QApplication::processEvents();
    const QString file = dir.filePath(QString::fromLatin1(name));
    const bool saved = widget->grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.toLocal8Bit().constData());
    widget->hide();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_screenshots DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir scratch;  // the dialogs' local copy goes nowhere that matters
    ConsoleState state;
    state.localProfile = scratch.filePath(QStringLiteral("NODULEX.CFR")).toStdString();
    MainDialog main(state);
    if (!main.Start({QStringLiteral("10.77.0.2"), QStringLiteral("7650")})) {
        return 1;
    }
    FillSample(state.settings);

    bool saved = Save(&main, dir, "console-main.png");
    main.show();
    ScanSettingDialog scan(state.settings, state.localProfile, &main);
    saved = Save(&scan, dir, "console-scan-settings.png") && saved;
    OptionsDialog options(state.settings, state.localProfile, &main);
    saved = Save(&options, dir, "console-options.png") && saved;
    PingSettingDialog ping(state.settings, state.localProfile, &main);
    saved = Save(&ping, dir, "console-ping.png") && saved;

    // The password dialog exists only while it is asked; it is taken, then left with Cancel.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            saved = Save(modal, dir, "console-password.png") && saved;
            modal->close();
        }
    });
    FindById<QAction>(&main, kReadItemId)->trigger();
    return saved ? 0 : 1;
}
