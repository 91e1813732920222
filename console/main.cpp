// cfgnodx: fetches the daemon's settings, edits them in three dialogs and sends them back.
#include <QApplication>
#include <QStringList>

#include "console/console_state.h"
#include "console/main_dialog.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    nodulex::console::ConsoleState state;
    nodulex::console::MainDialog dialog(state);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();  // the program's own name
    if (dialog.Start(arguments)) {
        dialog.exec();
    }
    return 0;
}
