/*
 * Shows modal boxes, or diverts them to test state held in two function-local statics, the sink
 * and the preset answer. Errors and warnings go through one helper that looks only at the sink,
 * while a question is diverted when either static is set. The public setters write through the
 * references that the accessors return.
 */
#include "common/ui/message_boxes.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <utility>

namespace nodulex {
namespace {

std::function<void(const ShownMessageBox&)>& Sink() {
    static std::function<void(const ShownMessageBox&)> sink;
    return sink;
}

std::optional<QMessageBox::StandardButton>& NextQuestionAnswer() {
    static std::optional<QMessageBox::StandardButton> answer;
    return answer;
}

int ShowBox(QWidget* owner, const QString& title, const QString& text, QMessageBox::Icon icon) {
    if (Sink()) {
        Sink()({title, text, icon});
        return QMessageBox::Ok;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("0"));
    box.exec();
    return QMessageBox::Ok;
}

}  // namespace

// With a sink set the helper returns at once, yet the close is still queued, so a diverted error
// also closes its owner.
void ShowErrorBox(QWidget* owner, const QString& text) {
    ShowBox(owner, QString::fromLatin1(kErrorBoxTitle), text, QMessageBox::Critical);
    if (owner != nullptr) {
        // Queued, so that the owner finishes what it is doing before it goes; an owner that is
        // gone by then is skipped.
        QPointer<QWidget> target(owner);
        QMetaObject::invokeMethod(
            owner,
            [target] {
                if (target) {
                    target->close();
                }
            },
            Qt::QueuedConnection);
    }
}

int ShowWarningBox(QWidget* owner, const QString& text) {
    return ShowBox(owner, QString::fromLatin1(kWarningBoxTitle), text, QMessageBox::Warning);
}

bool AskQuestionBox(QWidget* owner, const QString& text) {
    const QString title = QString::fromLatin1(kWarningBoxTitle);
    if (Sink() || NextQuestionAnswer()) {
        if (Sink()) {
            Sink()({title, text, QMessageBox::Question});
        }
        // The preset serves one question: it is read, then cleared before returning. With a sink
        // still set, the next question falls back to No; without one, it is shown on screen.
        const QMessageBox::StandardButton answer = NextQuestionAnswer().value_or(QMessageBox::No);
        NextQuestionAnswer().reset();
        return answer == QMessageBox::Yes;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setObjectName(QStringLiteral("0"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SetMessageBoxSink(std::function<void(const ShownMessageBox&)> sink) {
    Sink() = std::move(sink);
}

void SetNextQuestionAnswer(std::optional<QMessageBox::StandardButton> answer) {
    NextQuestionAnswer() = answer;
}

}  // namespace nodulex
