// nodulex_ui: the port argument, the password dialog and the message boxes, driven as an
// operator would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "common/ui/client_start.h"
#include "common/ui/find_by_id.h"
#include "common/ui/message_boxes.h"
#include "common/ui/password_dialog.h"
#include "common/ui/save_file_prompt.h"
#include "viewer/viewer_fixtures.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using viewer::test::WaitUntil;

// An argument as typed and the port that must come out of it.
struct PortCase {
    const char* text;
    uint16_t port;
};

// Reading skips leading blanks, takes one sign and stops at the first character that is not a
// digit. No digits give 0, so "- 5" is 0 because the blank follows the sign directly.
TEST(ParsePortArgument, FollowsTheStringToIntegerRuleAndKeepsTheLow16Bits) {
    // Values out of range wrap around modulo 65536: 70000 - 65536 = 4464, -1 becomes 65535, and
    // -70000 + 131072 = 61072. The 21-digit value must wrap as well: a conversion that stopped at
    // the largest integer would end in 65535 and not 27701.
    const PortCase cases[] = {
        {"7651", 7651},    {" \t\n7651", 7651},
        {"+80", 80},       {"12abc", 12},
        {"abc", 0},        {"", 0},
        {"- 5", 0},        {"0", 0},
        {"70000", 4464},   {"-1", 65535},
        {"-70000", 61072}, {"123456789012345678901", 27701},  // far beyond any integer type
    };
    for (const PortCase& c : cases) {
        EXPECT_EQ(ParsePortArgument(c.text), c.port) << '"' << c.text << '"';
    }
}

TEST(PasswordBytes, KeepsAtMost15BytesAndWholeCharacters) {
    EXPECT_EQ(PasswordBytes(QStringLiteral("fifteen-chars15")), "fifteen-chars15");
    EXPECT_EQ(PasswordBytes(QStringLiteral("sixteen-chars-16")), "sixteen-chars-1");
    // Eight two-byte characters: seven fit.
    EXPECT_EQ(PasswordBytes(QString(8, QChar(0xfc))), QString(7, QChar(0xfc)).toStdString());
}

// Runs `drive` on the modal dialog that `show` opens, once it is up.
void WithModal(const std::function<void()>& show, const std::function<void(QWidget*)>& drive) {
    // `show` blocks in the dialog's event loop, so `drive` has to be queued beforehand and runs
    // from within that loop. It must close the dialog, or `show` does not return. If no dialog
    // comes up within 5 seconds, `drive` is called with null, which is why several callers check
    // for it first.
    bool driven = false;
    QTimer::singleShot(0, [&] {
        WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5s);
        drive(QApplication::activeModalWidget());
        driven = true;
    });
    show();
    // Fails when `show` returned without ever running an event loop, in which case none of the
    // checks in `drive` took place.
    EXPECT_TRUE(driven);
}

TEST(PasswordDialog, MasksLimitsAndReturnsWhatWasTyped) {
    // The template carries the dialog's id, its title and the id of the input field. The checks
    // below find the same numbers in the object names.
    const PasswordDialogTemplate dialogTemplate{3300, QStringLiteral("Enter VIEW password"), 3301};
    bool ranWhileOpen = false;
    std::optional<QString> typed;
    WithModal(
        [&] {
            // The callback must run after the password is accepted but while the dialog is still
            // on screen, and it must get the shortened text.
            typed =
                AskPassword(nullptr, dialogTemplate, [&](QWidget* dialog, const QString& password) {
                    ranWhileOpen = dialog != nullptr && dialog->isVisible() &&
                                   password == QStringLiteral("abcdefghijklmno");
                });
        },
        [](QWidget* dialog) {
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->objectName(), QStringLiteral("3300"));
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Enter VIEW password"));
            auto* field = FindById<QLineEdit>(dialog, 3301);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            EXPECT_TRUE(field->text().isEmpty());
            auto* ok = FindById<QPushButton>(dialog, kOkButtonId);
            auto* cancel = FindById<QPushButton>(dialog, kCancelButtonId);
            ASSERT_TRUE(ok && cancel);
            EXPECT_EQ(ok->text(), QStringLiteral("&Ok"));
            EXPECT_EQ(cancel->text(), QStringLiteral("&Cancel"));
            EXPECT_TRUE(ok->isDefault());
            EXPECT_LT(ok->x(), cancel->x());
            EXPECT_LT(field->geometry().bottom(), ok->y());  // the field above the buttons
            // Types the 20 letters a to t. The field accepts 15, so the text must end at o.
            QTest::keyClicks(field, QStringLiteral("abcdefghijklmnopqrst"));
            QTest::keyClick(field, Qt::Key_Return);  // the default button
        });
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, QStringLiteral("abcdefghijklmno"));
    EXPECT_TRUE(ranWhileOpen);

    // `typed` still holds the first answer here. Cancel must replace it with an empty optional
    // although text was entered, and the call also shows that the callback may be left out.
    WithModal([&] { typed = AskPassword(nullptr, dialogTemplate); },
              [](QWidget* dialog) {
                  QTest::keyClicks(FindById<QLineEdit>(dialog, 3301), QStringLiteral("secret"));
                  FindById<QPushButton>(dialog, kCancelButtonId)->click();
              });
    EXPECT_FALSE(typed);
}

TEST(MessageBoxes, ErrorClosesItsOwnerAndWarningDoesNot) {
    QWidget errorOwner;
    QWidget warningOwner;
    errorOwner.show();
    warningOwner.show();
    // The owner is passed in because it is what the error box closes once it is acknowledged.
    WithModal([&] { ShowErrorBox(&errorOwner, QStringLiteral("Invalid address")); },
              [](QWidget* box) {
                  auto* message = qobject_cast<QMessageBox*>(box);
                  ASSERT_NE(message, nullptr);
                  EXPECT_EQ(message->windowTitle(), QStringLiteral("Nodulex Error"));
                  EXPECT_EQ(message->text(), QStringLiteral("Invalid address"));
                  EXPECT_EQ(message->icon(), QMessageBox::Critical);
                  EXPECT_EQ(message->standardButtons(), QMessageBox::Ok);
                  message->button(QMessageBox::Ok)->click();
              });
    // Starts at a value that is not QMessageBox::Ok, so the later check proves that the box
    // returned its button.
    int answer = 0;
    WithModal([&] { answer = ShowWarningBox(&warningOwner, QStringLiteral("Error in connect")); },
              [](QWidget* box) {
                  auto* message = qobject_cast<QMessageBox*>(box);
                  ASSERT_NE(message, nullptr);
                  EXPECT_EQ(message->windowTitle(), QStringLiteral("Nodulex Warning"));
                  EXPECT_EQ(message->icon(), QMessageBox::Warning);
                  message->button(QMessageBox::Ok)->click();
              });
    EXPECT_EQ(answer, QMessageBox::Ok);
    // The error box's owner may close a little later than the box itself, so this is polled.
    EXPECT_TRUE(WaitUntil([&] { return !errorOwner.isVisible(); }, 2s));
    // Handles events that are still waiting, so a close queued for the other owner would take
    // effect before it is checked.
    QApplication::processEvents();
    EXPECT_TRUE(warningOwner.isVisible());
}

TEST(PromptSaveFileName, OkReplacesTheNameAndCancelKeepsIt) {
    viewer::test::WorkFolder folder;
    const QString title = QStringLiteral("Set name for saving Nodulex results as TEXT file");
    // The name goes both ways: it is the suggestion passed in, and it is replaced by the chosen
    // path only when the dialog is accepted.
    QString name = QStringLiteral("Nodulex.txt");
    bool replaced = false;
    WithModal([&] { replaced = PromptSaveFileName(title, name); },
              [&](QWidget* widget) {
                  auto* dialog = qobject_cast<QFileDialog*>(widget);
                  ASSERT_NE(dialog, nullptr);
                  EXPECT_EQ(dialog->objectName(), QStringLiteral("500"));
                  EXPECT_EQ(dialog->windowTitle(), title);
                  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Ok"));
                  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
                  // A full path into the work folder is selected, so the result does not depend on
                  // the folder the dialog opens in.
                  dialog->selectFile(QString::fromStdString(folder.File("scan.txt")));
                  // accept is protected in QFileDialog, so it is called by name through the
                  // meta-object system.
                  QMetaObject::invokeMethod(dialog, "accept");
              });
    EXPECT_TRUE(replaced);
    EXPECT_EQ(name, QString::fromStdString(folder.File("scan.txt")));

    // `replaced` is still true and `name` holds the first choice, so this shows that Cancel
    // returns false and leaves the name alone.
    WithModal([&] { replaced = PromptSaveFileName(title, name); },
              [](QWidget* widget) { qobject_cast<QFileDialog*>(widget)->reject(); });
    EXPECT_FALSE(replaced);
    EXPECT_EQ(name, QString::fromStdString(folder.File("scan.txt")));
}

}  // namespace
}  // namespace nodulex
