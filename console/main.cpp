// cfgnodx: fetches the daemon's settings, edits them in three dialogs and sends them back.
#include <QApplication>

#include "common/program_options.h"
#include "common/ui/client_start.h"
#include "console/console_state.h"
#include "console/main_dialog.h"

namespace {

constexpr nodulex::ProgramHelp kHelp = {
    "cfgnodx", "usage: cfgnodx ADDRESS PORT",
    "Fetches the settings of a Nodulex daemon, edits them and sends them back.\n"
    "  ADDRESS        the daemon's host: a dotted IPv4 address or a host name\n"
    "  PORT           its configuration port (NodulexC, 7650 as shipped)\n"
    "  -h, --help     show this help and end\n"
    "  -V, --version  show the version and end\n"
    "Qt's own options take one dash (-platform NAME); see cfgnodx(1).\n"};

}  // namespace

int main(int argc, char** argv) {
    // Before Qt starts: these need no display.
    nodulex::TakeStandardOptions(argc, argv, kHelp);
    QApplication application(argc, argv);
    nodulex::console::ConsoleState state;
    nodulex::console::MainDialog dialog(state);
    if (dialog.Start(nodulex::ProgramArguments())) {
        dialog.exec();
    }
    return 0;
}
