// Dialog 100, the console's main dialog: the daemon's address and port, and the File menu
// (menu 150) from which the settings are read, written and edited.
#pragma once

#include <QDialog>
#include <QStringList>

#include "console/console_state.h"

class QLabel;

namespace nodulex::console {

inline constexpr int kMainDialogId = 100;
inline constexpr char kMainDialogTitle[] = "Config Nodulex 1.0.0";
inline constexpr char kSyntaxText[] = "Syntax: CfgNodx <IP address> port";

inline constexpr int kAddressLabelId = 101;
inline constexpr int kPortLabelId = 102;
inline constexpr int kAddressTextId = 200;
inline constexpr int kPortTextId = 201;

inline constexpr int kMenuId = 150;
inline constexpr int kFileMenuId = 110;
inline constexpr int kReadItemId = 152;
inline constexpr int kWriteItemId = 153;
inline constexpr int kArpItemId = 115;
inline constexpr int kPingItemId = 116;
inline constexpr int kOptionsItemId = 156;
inline constexpr int kExitItemId = 117;

class MainDialog : public QDialog {
  public:
    explicit MainDialog(ConsoleState& state, QWidget* parent = nullptr);

    // Takes the command-line arguments (after the program's name): the daemon's address and its
    // configuration port. Then loads the local working copy; one that is there but does not
    // parse is named, with its bad line, in a warning once the dialog is up. With any other number
    // of arguments it shows the syntax box, after which the dialog closes, and returns false. An
    // address that cannot be resolved ends the program after "Invalid address".
    bool Start(const QStringList& arguments);

  private:
    void BuildMenu();
    void Read();
    void Write();

    ConsoleState& state_;
    QLabel* address_ = nullptr;
    QLabel* port_ = nullptr;
};

}  // namespace nodulex::console
