/*
 * Runs the console's main window, which ties the menu to the settings record shared through
 * state_. Start must succeed before the window is run: it fills in the daemon's address and port
 * and loads the local copy into the record. After that the menu items work on the same record: the
 * three settings dialogs change it in place, while Read and Write pass it to the transfer
 * functions once a password has been given.
 */
#include "console/main_dialog.h"

#include <arpa/inet.h>

#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>

#include "common/ui/client_start.h"
#include "common/ui/find_by_id.h"
#include "common/ui/fonts.h"
#include "common/ui/message_boxes.h"
#include "common/ui/password_dialog.h"
#include "console/console_icon.h"
#include "console/dialog_parts.h"
#include "console/options_dialog.h"
#include "console/ping_setting_dialog.h"
#include "console/scan_setting_dialog.h"
#include "console/settings_transfer.h"

namespace nodulex::console {
namespace {

constexpr int kArgumentCount = 2;   // address, port
constexpr int kMinimumWidth = 260;  // pixels: room for the title on the frame

QLabel* AddLabel(QWidget* parent, int id, const QString& text) {
    auto* label = new QLabel(text, parent);
    SetId(label, id);
    return label;
}

// Runs a settings dialog modally, owned by the main dialog.
template <typename Dialog>
void RunDialog(QWidget* owner, ConsoleState& state) {
    // The dialog lives on the stack and exec() blocks until it is closed, so it is gone before its
    // owner can be. It gets the record by reference, so an Ok is visible to the next dialog and to
    // Write, but only a copy of the file name.
    Dialog dialog(state.settings, state.localProfile, owner);
    dialog.exec();
}

}  // namespace

MainDialog::MainDialog(ConsoleState& state, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      state_(state) {
    SetId(this, kMainDialogId);
    setWindowTitle(QString::fromLatin1(kMainDialogTitle));
    setWindowIcon(ConsoleIcon());
    setFont(PresentationFont());

    auto* grid = new QGridLayout(this);
    grid->addWidget(AddLabel(this, kAddressLabelId, QStringLiteral("IP address")), 0, 0);
    address_ = AddLabel(this, kAddressTextId, QString());
    grid->addWidget(address_, 0, 1);
    grid->addWidget(AddLabel(this, kPortLabelId, QStringLiteral("Port")), 1, 0);
    port_ = AddLabel(this, kPortTextId, QString());
    grid->addWidget(port_, 1, 1);
    grid->setColumnStretch(1, 1);
    // Must come after the grid is created, since BuildMenu attaches the bar to layout(), and
    // before the size is fixed, so that sizeHint() counts the height of the bar.
    BuildMenu();
    // A frame without sizing border: the dialog keeps the size of its contents.
    setFixedSize(std::max(kMinimumWidth, sizeHint().width()), sizeHint().height());
}

void MainDialog::BuildMenu() {
    auto* bar = new QMenuBar(this);
    SetId(bar, kMenuId);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    SetId(file, kFileMenuId);
    // Creates an item and gives it its id; items appear in the menu in the order of these calls.
    const auto item = [file](int id, const QString& text) {
        QAction* action = file->addAction(text);
        SetId(action, id);
        return action;
    };
    connect(item(kReadItemId, QStringLiteral("&Read")), &QAction::triggered, this,
            &MainDialog::Read);
    connect(item(kWriteItemId, QStringLiteral("&Write")), &QAction::triggered, this,
            &MainDialog::Write);
    file->addSeparator();
    connect(item(kArpItemId, QStringLiteral("&ARP")), &QAction::triggered, this,
            [this] { RunDialog<ScanSettingDialog>(this, state_); });
    connect(item(kPingItemId, QStringLiteral("&Ping")), &QAction::triggered, this,
            [this] { RunDialog<PingSettingDialog>(this, state_); });
    connect(item(kOptionsItemId, QStringLiteral("&Options")), &QAction::triggered, this,
            [this] { RunDialog<OptionsDialog>(this, state_); });
    file->addSeparator();
    // Closing the dialog ends the exec() in main, and with it the program.
    connect(item(kExitItemId, QStringLiteral("&Exit")), &QAction::triggered, this,
            &MainDialog::close);
    layout()->setMenuBar(bar);
}

bool MainDialog::Start(const QStringList& arguments) {
    if (arguments.size() != kArgumentCount) {
        ShowErrorBox(this, QString::fromLatin1(kSyntaxText));
        return false;
    }
    // Does not return when the address cannot be resolved.
    const sockaddr_in resolved = ResolveServerAddress(this, arguments[0]);
    // The port is kept in host order for the label and converted only for the socket address: 7650
    // is shown as "7650" but stored as the bytes 1D E2.
    const uint16_t port = ParsePortArgument(arguments[1].toStdString());
    address_->setText(DottedText(resolved.sin_addr.s_addr));
    port_->setText(QString::number(port));
    // The copy overwrites the whole structure, so family and port have to be set after it.
    state_.server = resolved;
    state_.server.sin_family = AF_INET;
    state_.server.sin_port = htons(port);
    const std::string warning = LoadLocalProfile(state_, kLocalProfileIgnored);
    if (!warning.empty()) {
        // Once the dialog is up, so that the operator sees whose warning it is; before any Ok
        // or Write can replace the file.
        QTimer::singleShot(0, this, [this, text = QString::fromStdString(warning)] {
            ShowWarningBox(this, text);
        });
    }
    return true;
}

void MainDialog::Read() {
    // The password dialog is handed on to ReadSettings as the window to work from, in place of the
    // main dialog.
    AskPassword(this, ReadPasswordDialog(), [this](QWidget* dialog, const QString& password) {
        ReadSettings(dialog, state_, PasswordBytes(password));
    });
}

void MainDialog::Write() {
    // Asked before the password, so that an operator who declines is not made to type one.
    if (!ConfirmWrite(this, state_)) {
        return;  // nothing written, nothing sent
    }
    AskPassword(this, WritePasswordDialog(), [this](QWidget* dialog, const QString& password) {
        WriteSettings(dialog, state_, PasswordBytes(password));
    });
}

}  // namespace nodulex::console
