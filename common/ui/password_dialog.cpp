/*
 * Builds the password dialog on the stack, runs it modally and returns the typed text, or takes
 * the answer from the hook if one is set. Both routes cut the text to the same limit and run the
 * action before returning, so callers see the same order of events. Turning the text into bytes is
 * a separate step with its own limit, because one character can take several bytes.
 */
#include "common/ui/password_dialog.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <utility>

#include "common/limits.h"
#include "common/ui/dialog_units.h"
#include "common/ui/find_by_id.h"
#include "common/ui/fonts.h"

namespace nodulex {
namespace {

constexpr int kDialogWidth = 150;  // dialog units
constexpr int kDialogHeight = 40;
constexpr int kFieldX = 7;
// Counted from the bottom edge: 27 plus the height of 6 reaches 33, which leaves 7 of the 40 units
// above the field.
constexpr int kFieldY = 27;
constexpr int kFieldWidth = 131;
constexpr int kFieldHeight = 6;
constexpr int kButtonY = 5;
constexpr int kOkX = 5;
constexpr int kCancelX = 100;
constexpr int kButtonWidth = 40;
constexpr int kButtonHeight = 15;

PasswordHook& Hook() {
    static PasswordHook hook;
    return hook;
}

QString Cut(const QString& text) {
    return text.left(static_cast<int>(kMaxClientPassword));
}

}  // namespace

std::optional<QString> AskPassword(QWidget* owner, const PasswordDialogTemplate& dialogTemplate,
                                   const PasswordAction& onOk) {
    if (Hook()) {
        std::optional<QString> answer = Hook()(dialogTemplate);
        if (answer) {
            *answer = Cut(*answer);
            if (onOk) {
                onOk(owner, *answer);
            }
        }
        return answer;
    }

    QDialog dialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint);
    SetId(&dialog, dialogTemplate.dialogId);
    dialog.setWindowTitle(dialogTemplate.title);
    dialog.setFont(PresentationFont());
    // Measured from the dialog's font, so the font has to be set before this line.
    const DialogUnits units(dialog.font());
    dialog.setFixedSize(units.Size(kDialogWidth, kDialogHeight));

    auto* field = new QLineEdit(&dialog);
    SetId(field, dialogTemplate.fieldId);
    field->setEchoMode(QLineEdit::Password);
    field->setMaxLength(static_cast<int>(kMaxClientPassword));
    units.Place(field, kDialogHeight, kFieldX, kFieldY, kFieldWidth, kFieldHeight);

    auto* ok = new QPushButton(QStringLiteral("&Ok"), &dialog);
    SetId(ok, kOkButtonId);
    ok->setDefault(true);
    units.Place(ok, kDialogHeight, kOkX, kButtonY, kButtonWidth, kButtonHeight);

    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), &dialog);
    SetId(cancel, kCancelButtonId);
    // Otherwise Cancel would become the default button while it has the focus.
    cancel->setAutoDefault(false);
    units.Place(cancel, kDialogHeight, kCancelX, kButtonY, kButtonWidth, kButtonHeight);

    // Capturing by reference works because exec() below returns before these locals go out of
    // scope.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
        if (onOk) {
            onOk(&dialog, Cut(field->text()));
        }
        dialog.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    field->setFocus();
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return Cut(field->text());
}

std::string PasswordBytes(const QString& password) {
    std::string bytes = password.toStdString();
    // With a limit of 15, 14 ASCII letters and a two-byte character make 16 bytes. Byte 15 is a
    // continuation byte, so end steps back to 14, the lead byte, and the whole character is
    // dropped.
    if (bytes.size() > kMaxClientPassword) {
        std::size_t end = kMaxClientPassword;
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80) {
            --end;  // bytes[end] continues a character that does not fit
        }
        bytes.resize(end);
    }
    return bytes;
}

void SetPasswordHook(PasswordHook hook) {
    Hook() = std::move(hook);
}

}  // namespace nodulex
