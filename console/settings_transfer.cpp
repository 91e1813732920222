/*
 * Moves the settings file between the console and the daemon while the window goes on drawing.
 * FetchSettingsFile and StoreSettingsFile do the blocking work on one connection; ReadSettings and
 * WriteSettings run them on a worker thread and deal with the result back on the interface thread.
 * The local profile is the meeting point: a read loads the record from it after the transfer, a
 * write saves the record to it before.
 */
#include "console/settings_transfer.h"

#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QMetaObject>
#include <functional>
#include <system_error>
#include <thread>

#include "common/ui/message_boxes.h"
#include "common/ui/server_connection.h"
#include "common/wire.h"

namespace nodulex::console {
namespace {

// Runs `transfer` on a thread of its own while the interface thread goes on drawing; input
// that arrives meanwhile waits until the transfer has ended, as it would in a busy dialog.
TransferResult RunBesideInterface(const std::function<TransferResult()>& transfer) {
    TransferResult result = TransferResult::kConnectFailed;
    QEventLoop loop;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        std::thread worker([&] {
            result = transfer();
            // Queued, so the quit is handled by the running loop. A direct call from a transfer
            // that ends before exec() starts would be lost, and the loop would then wait forever.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // The worker uses `result` and `loop` by reference, so it must have ended before either is
        // read or goes out of scope.
        worker.join();
    } catch (const std::system_error&) {
        result = transfer();  // no thread to be had: the interface waits instead
    }
    QApplication::restoreOverrideCursor();
    return result;
}

}  // namespace

PasswordDialogSpec ReadPasswordDialog() {
    return {kReadPasswordDialogId, QString::fromLatin1(kReadPasswordTitle), kReadPasswordFieldId};
}

PasswordDialogSpec WritePasswordDialog() {
    return {kWritePasswordDialogId, QString::fromLatin1(kWritePasswordTitle),
            kWritePasswordFieldId};
}

TransferResult FetchSettingsFile(const sockaddr_in& server, std::string_view password,
                                 const std::string& fileName) {
    const int connection = ConnectToServer(server);
    if (connection < 0) {
        return TransferResult::kConnectFailed;
    }
    SendCommandBlock(connection, BuildCommandBlock(kCommandGet, password));
    // Closes the connection; deletes the file when the transfer fails.
    return ReceiveFile(connection, fileName) ? TransferResult::kDone : TransferResult::kFailed;
}

TransferResult StoreSettingsFile(const sockaddr_in& server, std::string_view password,
                                 const std::string& fileName) {
    const CommandBlock block = BuildCommandBlock(kCommandPut, password);
    const int connection = ConnectToServer(server);
    if (connection < 0) {
        return TransferResult::kConnectFailed;
    }
    SendCommandBlock(connection, block);
    SendFile(connection, fileName);  // closes the connection
    return TransferResult::kDone;
}

void ReadSettings(QWidget* owner, ConsoleState& state, std::string_view password) {
    // The worker gets copies of the server, password and path, so it does not touch `state` while
    // the interface thread is still handling events. The lambda's references to these locals hold
    // because RunBesideInterface returns after the transfer has ended.
    const sockaddr_in server = state.server;
    const std::string passwordBytes(password);
    const std::string fileName = state.localProfile;
    const TransferResult result =
        RunBesideInterface([&] { return FetchSettingsFile(server, passwordBytes, fileName); });
    if (result == TransferResult::kConnectFailed) {
        ShowWarningBox(owner, QString::fromLatin1(kConnectErrorText));
    } else if (result == TransferResult::kDone) {
        const std::string warning = LoadLocalProfile(state, kReceivedProfileIgnored);
        if (!warning.empty()) {
            ShowWarningBox(owner, QString::fromStdString(warning));
        } else {
            // Set only once the file has parsed; ConfirmWrite then lets a write go on without
            // asking.
            state.settingsFetched = true;
        }
    }
}

void WriteSettings(QWidget* owner, ConsoleState& state, std::string_view password) {
    // The transfer sends the file, not the record. Without this step the daemon would get whatever
    // the file held before.
    WriteLocalProfile(state.localProfile, state.settings);
    const sockaddr_in server = state.server;
    const std::string passwordBytes(password);
    const std::string fileName = state.localProfile;
    const TransferResult result =
        RunBesideInterface([&] { return StoreSettingsFile(server, passwordBytes, fileName); });
    if (result == TransferResult::kConnectFailed) {
        ShowWarningBox(owner, QString::fromLatin1(kConnectErrorText));
    }
}

bool ConfirmWrite(QWidget* owner, const ConsoleState& state) {
    // Either sign is enough, and the file is tested for existence, not content. Since
    // WriteSettings creates the local copy, a first confirmed write normally means that later ones
    // are not questioned.
    if (state.settingsFetched || access(state.localProfile.c_str(), F_OK) == 0) {
        return true;
    }
    return AskQuestionBox(owner, QString::fromLatin1(kWriteDefaultsQuestion));
}

}  // namespace nodulex::console
