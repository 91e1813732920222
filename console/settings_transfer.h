// "Read" and "Write": one connection to the daemon's configuration port per transfer, a 20-byte
// command block, then the whole settings file in chunks: fetched into the local working copy
// ("Get") or sent from it ("Put").
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

#include "common/ui/password_dialog.h"
#include "console/console_state.h"

class QWidget;

namespace nodulex::console {

inline constexpr int kReadPasswordDialogId = 3100;
inline constexpr int kReadPasswordFieldId = 3101;
inline constexpr int kWritePasswordDialogId = 3200;
inline constexpr int kWritePasswordFieldId = 3201;
inline constexpr char kReadPasswordTitle[] = "Enter password for reading CFG";
inline constexpr char kWritePasswordTitle[] = "Enter password for writing CFG";
inline constexpr char kConnectErrorText[] = "Error in connect";
inline constexpr char kWriteDefaultsQuestion[] =
    "No settings have been read from the daemon. Send the default settings and replace the "
    "daemon's configuration?";

PasswordDialogSpec ReadPasswordDialog();
PasswordDialogSpec WritePasswordDialog();

enum class TransferResult {
    kDone,           // connected and moved the file (a store never learns more)
    kConnectFailed,  // no connection: nothing was sent
    kFailed,         // a fetch whose file did not arrive whole; the local copy is gone
};

// The transfers themselves, blocking, on any thread. `password` is sent as it stands (the
// command block cuts it to what fits).
TransferResult FetchSettingsFile(const sockaddr_in& server, std::string_view password,
                                 const std::string& fileName);
TransferResult StoreSettingsFile(const sockaddr_in& server, std::string_view password,
                                 const std::string& fileName);

// The Ok step of the two password dialogs. Each runs its transfer beside the interface thread,
// which keeps drawing but takes no input until the transfer has ended, and shows
// "Error in connect" owned by `owner` when the daemon cannot be reached.
// Read: a file that arrives is loaded into the record; a failed one leaves the record as it was,
// and so does one that arrives but does not parse, after a warning that names its bad line.
void ReadSettings(QWidget* owner, ConsoleState& state, std::string_view password);
// Write: the record is written to the local copy first, reachable daemon or not, then sent.
void WriteSettings(QWidget* owner, ConsoleState& state, std::string_view password);

// Asked before "Write": with neither a local copy nor settings read from the daemon in this run,
// the record holds only the defaults, and sending it would wipe the daemon's configuration; the
// operator is asked first, owned by `owner`. True when the write may go on.
bool ConfirmWrite(QWidget* owner, const ConsoleState& state);

}  // namespace nodulex::console
