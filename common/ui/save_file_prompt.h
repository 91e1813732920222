// The standard save-file dialog, asking for the name of a file to save results in.
#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace nodulex {

inline constexpr int kSaveFileDialogId = 500;

// Shows the dialog with `title`, "Ok" on its accept button and `name` as the initial file name.
// When the user confirms a file with Ok, `name` becomes its full path and the result is true;
// otherwise `name` stays as it was and the result is false.
bool PromptSaveFileName(const QString& title, QString& name);

// For tests: while a hook is set, the prompt asks it (with the title and the initial name)
// instead of showing the dialog; a name it returns is taken as confirmed, std::nullopt as Cancel.
using SaveFileNameHook =
    std::function<std::optional<QString>(const QString& title, const QString& name)>;
void SetSaveFileNameHook(SaveFileNameHook hook);

}  // namespace nodulex
