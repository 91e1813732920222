/*
 * Builds the pieces from which the console's dialogs are put together. A dialog calls
 * SetUpDialogFrame first, because the address fields take their width from the font it sets. The
 * Ok handler then reads the fields back through FieldText.
 */
#include "console/dialog_parts.h"

#include "common/address_ranges.h"

#include <arpa/inet.h>

#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "common/ui/find_by_id.h"
#include "common/ui/fonts.h"
#include "common/ui/password_dialog.h"

namespace nodulex::console {
namespace {

// Measured to size a field; it has 15 characters, as many as the longest dotted address.
constexpr char kWidestAddress[] = "255.255.255.255";
constexpr int kFieldPadding = 12;  // pixels of frame and margin around the text

}  // namespace

QString DottedText(uint32_t networkOrder) {
    return QString::fromStdString(DottedAddress(networkOrder));
}

void SetUpDialogFrame(QDialog* dialog, int id, const QString& title) {
    SetId(dialog, id);
    dialog->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    dialog->setWindowTitle(title);
    dialog->setFont(PresentationFont());
}

QLineEdit* AddAddressField(QWidget* parent, int id) {
    auto* field = new QLineEdit(parent);
    SetId(field, id);
    field->setMaxLength(kAddressFieldLimit);
    // Uses the parent's font, so the parent must already have its final one, or the width will not
    // fit the text.
    const QFontMetrics metrics(parent->font());
    field->setMinimumWidth(metrics.horizontalAdvance(QString::fromLatin1(kWidestAddress)) +
                           kFieldPadding);
    return field;
}

std::string FieldText(const QLineEdit* field) {
    return field->text().left(kAddressFieldLimit).toStdString();
}

QHBoxLayout* MakeOkCancelRow(QDialog* dialog, const std::function<void()>& onOk) {
    auto* ok = new QPushButton(QStringLiteral("&Ok"), dialog);
    SetId(ok, kOkButtonId);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), dialog);
    SetId(cancel, kCancelButtonId);
    // Qt makes a focused auto-default button the default one; with this off, Enter never moves
    // from Ok to Cancel.
    cancel->setAutoDefault(false);
    QObject::connect(ok, &QPushButton::clicked, dialog, onOk);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);

    // Has no parent yet: the caller must add the row to a layout, which then owns it.
    auto* row = new QHBoxLayout;
    row->addWidget(ok);
    row->addStretch();
    row->addWidget(cancel);
    return row;
}

}  // namespace nodulex::console
