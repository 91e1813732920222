// viewnx: the result viewer. Started with the daemon's address and view port.
#include <QApplication>

#include "common/program_options.h"
#include "common/ui/client_start.h"
#include "viewer/main_window.h"

namespace {

constexpr nodulex::ProgramHelp kHelp = {
    "viewnx", "usage: viewnx ADDRESS PORT",
    "Shows the newest scan result of a Nodulex daemon, and starts scans on it.\n"
    "  ADDRESS        the daemon's host: a dotted IPv4 address or a host name\n"
    "  PORT           its view port (NodulexV, 7651 as shipped)\n"
    "  -h, --help     show this help and end\n"
    "  -V, --version  show the version and end\n"
    "Qt's own options take one dash (-platform NAME); see viewnx(1).\n"};

}  // namespace

int main(int argc, char* argv[]) {
    // Before Qt starts: these need no display.
    nodulex::TakeStandardOptions(argc, argv, kHelp);
    QApplication application(argc, argv);
    nodulex::viewer::MainWindow window;
    if (!window.Start(nodulex::ProgramArguments())) {
        return 0;  // the syntax box has been shown and has closed the window
    }
    window.Open();
    return QApplication::exec();
}
