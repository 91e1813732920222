// The main window's commands: what each menu item, button and accelerator does.
#include <QAction>
#include <QMetaObject>

#include "common/ui/password_dialog.h"
#include "viewer/about_box.h"
#include "viewer/help_window.h"
#include "viewer/main_window.h"
#include "viewer/result_table.h"
#include "viewer/save_results.h"

namespace nodulex::viewer {

void MainWindow::Command(int id) {
    switch (id) {
        case kRunItemId:
        case kRunButtonId:
            if (!state_.runPassword.entered) {
                AskFor(state_.runPassword, kRunPasswordDialog);
            }
            if (state_.runPassword.entered) {
                state_.runEvent.Post();  // absorbed by a request still being carried out
            }
            break;
        case kViewItemId:
        case kViewButtonId:
            if (!state_.viewPassword.entered) {
                AskFor(state_.viewPassword, kViewPasswordDialog);
            }
            if (state_.viewPassword.entered) {
                state_.fetchEvent.Post();
            }
            break;
        case kSaveItemId:
        case kSaveButtonId:
            SaveToSavePath(this, savePath_);
            FocusTable();
            break;
        case kSaveAsItemId:
            SaveAs(this, savePath_);
            FocusTable();
            break;
        case kExitItemId:
        case kExitButtonId:
            // Closed once the current event is done, like a close request from the frame.
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
            break;
        case kGeneralHelpItemId:
            help_ = ShowHelpBook(help_);
            FocusTable();
            break;
        case kAboutItemId:
            ShowAboutBox(this);
            FocusTable();
            break;
        default:
            break;
    }
}

void MainWindow::AskFor(Password& password, const PasswordDialogTemplate& dialog) {
    // Opening the dialog forgets the password; only Ok gives a new one.
    password.text.clear();
    if (const std::optional<QString> typed = AskPassword(this, dialog)) {
        password.text = PasswordBytes(*typed);
        password.entered = true;
    }
}

void MainWindow::UpdateFileMenu() {
    const bool fetching = state_.FetchInProgress();
    viewItem_->setEnabled(!fetching);
    const bool canSave = !fetching && state_.resultsAvailable;
    saveItem_->setEnabled(canSave);
    saveAsItem_->setEnabled(canSave);
}

void MainWindow::FocusTable() {
    table_->setFocus();
}

}  // namespace nodulex::viewer
