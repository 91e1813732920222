/*
 * Asks for a file name through Qt's own file dialog, or through the hook when one is set. On both
 * routes the caller's string is the initial name and is overwritten only after a confirmed choice.
 */
#include "common/ui/save_file_prompt.h"

#include <QFileDialog>
#include <QStringList>
#include <utility>

#include "common/ui/find_by_id.h"

namespace nodulex {
namespace {

SaveFileNameHook& Hook() {
    static SaveFileNameHook hook;
    return hook;
}

}  // namespace

bool PromptSaveFileName(const QString& title, QString& name) {
    if (Hook()) {
        const std::optional<QString> chosen = Hook()(title, name);
        if (!chosen) {
            return false;
        }
        name = *chosen;
        return true;
    }
    // No owner: the dialog stands on the desktop, as the daemon's and the clients' prompts do.
    QFileDialog dialog(nullptr, title);
    SetId(&dialog, kSaveFileDialogId);
    dialog.setOption(QFileDialog::DontUseNativeDialog);  // keeps the "Ok" label
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Ok"));
    dialog.selectFile(name);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const QStringList files = dialog.selectedFiles();
    // An accepted dialog without a usable path counts as cancelled, so the caller never gets true
    // with an empty name from the dialog.
    if (files.isEmpty() || files.front().isEmpty()) {
        return false;
    }
    name = files.front();
    return true;
}

void SetSaveFileNameHook(SaveFileNameHook hook) {
    Hook() = std::move(hook);
}

}  // namespace nodulex
