// The viewer's start-up, in its fixed order: the command line, the daemon's address and port,
// the manufacturer list, the two worker threads, the VIEW password and the first fetch; then
// the window's place, look, display and icon.
#include <arpa/inet.h>
#include <sys/socket.h>

#include "common/manufacturer_list.h"
#include "common/ui/client_start.h"
#include "common/ui/message_boxes.h"
#include "viewer/main_window.h"
#include "viewer/viewer_icon.h"
#include "viewer/window_position.h"

namespace nodulex::viewer {

bool MainWindow::Start(const QStringList& arguments) {
    if (arguments.size() != kArgumentCount) {
        ShowErrorBox(this, QString::fromLatin1(kSyntaxErrorText));
        return false;
    }
    sockaddr_in address = ResolveServerAddress(this, arguments[0]);  // ends the program on failure
    address.sin_family = AF_INET;
    address.sin_port = htons(ParsePortArgument(arguments[1].toStdString()));
    state_.fetchAddress = address;
    state_.runAddress = address;

    // The row store was allocated with the window; the list lives as long as it does.
    LoadManufacturerList(state_.makers);

    workers_.Start(state_, *this);

    AskFor(state_.viewPassword, kViewPasswordDialog);
    if (state_.viewPassword.entered) {
        state_.fetchEvent.Post();
    }
    setFocus();
    return true;
}

void MainWindow::Open() {
    RestoreWindowPosition(*this);
    Post(Notification::ApplyLook);
    show();
    KeepWindowOnScreen(*this);  // again, now that the frame's bars have their real size
    activateWindow();
    setWindowIcon(ViewerIcon());
}

}  // namespace nodulex::viewer
