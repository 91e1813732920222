// viewnx: the result viewer. Started with the daemon's address and view port.
#include <QApplication>

#include "viewer/main_window.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    nodulex::viewer::MainWindow window;
    if (!window.Start(QApplication::arguments().mid(1))) {
        return 0;  // the syntax box has been shown and has closed the window
    }
    window.Open();
    return QApplication::exec();
}
