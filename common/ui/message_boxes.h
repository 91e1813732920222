// The two message boxes of the window programs: an error, after which the owner closes, and a
// warning, after which it stays open. Both have one Ok button.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace nodulex {

inline constexpr char kErrorBoxTitle[] = "Nodulex Error";
inline constexpr char kWarningBoxTitle[] = "Nodulex Warning";

struct ShownMessageBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Shows `text` with the error icon, modal to `owner`; once it is closed, `owner` is asked to
// close, after the event that is being handled now.
void ShowErrorBox(QWidget* owner, const QString& text);
// Shows `text` with the warning icon, modal to `owner`, which stays open. Returns the button
// that closed the box: always QMessageBox::Ok.
int ShowWarningBox(QWidget* owner, const QString& text);

// For tests: while a sink is set, every box is handed to it instead of being shown, and is
// answered with Ok at once. An empty function shows the boxes again.
void SetMessageBoxSink(std::function<void(const ShownMessageBox&)> sink);

}  // namespace nodulex
