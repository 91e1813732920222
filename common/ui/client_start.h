// What both window programs do with their command line: the daemon's address and a port.
#pragma once

#include <netinet/in.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string_view>

class QWidget;

namespace nodulex {

inline constexpr char kInvalidAddressText[] = "Invalid address";

// The program's own arguments, after Qt has taken its options: without the program's name and
// without the lone "--" that ends the options (see TakeStandardOptions), so that an address
// may follow it even when it starts with "--". Needs the QApplication.
QStringList ProgramArguments();

// The port argument as a decimal integer: leading white space skipped, an optional sign, then
// digits up to the first other character; no digits give 0. There is no range test: the value
// is taken modulo 65536, so "70000" gives 4464 and "-1" gives 65535.
uint16_t ParsePortArgument(std::string_view text);

// The daemon's address from the first argument (dotted, or a host name that is looked up).
// When it cannot be resolved the error box "Invalid address" is shown, owned by `owner`, and
// when it is closed the program ends at once with exit status 0: this function then does not
// return. Only the address of the result is filled.
sockaddr_in ResolveServerAddress(QWidget* owner, const QString& text);

}  // namespace nodulex
