// Pieces that the console's dialogs share: the frame, entry fields for dotted addresses, the
// "Ok" and "Cancel" row, and the dotted text of stored addresses.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "common/limits.h"

class QDialog;
class QHBoxLayout;
class QLineEdit;
class QWidget;

namespace nodulex::console {

// Characters of a dotted IPv4 address, the most an address field takes.
inline constexpr int kAddressFieldLimit = static_cast<int>(kIpTextSize - 1);

// An address in network byte order as dotted text.
QString DottedText(uint32_t networkOrder);

// Gives a dialog its id, title, font and a frame with title bar and system menu.
void SetUpDialogFrame(QDialog* dialog, int id, const QString& title);

// An empty entry field for one dotted address (at most 15 characters), carrying `id`.
QLineEdit* AddAddressField(QWidget* parent, int id);

// The text of an entry field as the dialogs read it: at most 15 characters.
std::string FieldText(const QLineEdit* field);

// "&Ok" (id 1, the default button), which runs `onOk`, and "&Cancel" (id 2), which rejects.
QHBoxLayout* MakeOkCancelRow(QDialog* dialog, const std::function<void()>& onOk);

}  // namespace nodulex::console
