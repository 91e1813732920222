// The message boxes of the window programs: an error, after which the owner closes, and a
// warning, after which it stays open, both with one Ok button; and a question under the
// warning title, answered Yes or No, before a step that cannot be taken back.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <optional>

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

// Asks `text` with the question icon and the buttons Yes and No, modal to `owner`, which stays
// open. No is the default button, and Escape or closing the box count as No. True for Yes.
bool AskQuestionBox(QWidget* owner, const QString& text);

// For tests: while a sink is set, every box is handed to it instead of being shown, and is
// answered with Ok at once; a question is answered No unless an answer is preset. An empty
// function shows the boxes again.
void SetMessageBoxSink(std::function<void(const ShownMessageBox&)> sink);
// For tests: the next question is not shown (it still reaches the sink, if any) and is
// answered with `answer` (Yes or No); std::nullopt forgets an answer not yet used.
void SetNextQuestionAnswer(std::optional<QMessageBox::StandardButton> answer);

}  // namespace nodulex
