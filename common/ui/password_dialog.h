// The small modal password dialog that both window programs show before they talk to the
// daemon: a masked entry field of at most 15 characters, "Ok" (the default button) and "Cancel".
//
// Layout, in dialog units (see dialog_units.h): the dialog is 150 by 40; the entry field sits at
// 7, 27, 131 by 6; "&Ok" (id 1) at 5, 5 and "&Cancel" (id 2) at 100, 5, both 40 by 15. The
// dialog carries its template id, the entry field its own id, as object names.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace nodulex {

inline constexpr int kOkButtonId = 1;
inline constexpr int kCancelButtonId = 2;

// Which password dialog: the template's id, its title and the id of its entry field.
struct PasswordDialogTemplate {
    int dialogId;  // e.g. 3300
    QString title;
    int fieldId;  // e.g. 3301
};
// The earlier name, kept until every caller uses the one above.
using PasswordDialogSpec = PasswordDialogTemplate;

// What runs when Ok is pressed, while the dialog is still open: the dialog (or, under a test
// hook, the owner) as the owner of any box it shows, and the typed password.
using PasswordAction = std::function<void(QWidget* dialog, const QString& password)>;

// Shows the dialog, modal to `owner`, with an empty entry field. Ok runs `onOk` (when given)
// and then closes the dialog; the result is the typed text. Cancel, Escape or closing the
// window give std::nullopt and run nothing.
std::optional<QString> AskPassword(QWidget* owner, const PasswordDialogTemplate& dialogTemplate,
                                   const PasswordAction& onOk = {});

// The bytes that go on the wire for a typed password: UTF-8, at most 15 bytes, never ending in
// part of a character.
std::string PasswordBytes(const QString& password);

// For tests: while a hook is set, AskPassword asks it instead of showing the dialog; its answer
// is taken as typed (cut to 15 characters), std::nullopt as Cancel.
using PasswordHook =
    std::function<std::optional<QString>(const PasswordDialogTemplate& dialogTemplate)>;
void SetPasswordHook(PasswordHook hook);

}  // namespace nodulex
