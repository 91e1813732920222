/*
 * Turns a window program's command line into a port number and a resolved daemon address; a failed
 * lookup ends the process instead of returning an error.
 */
#include "common/ui/client_start.h"

#include <QApplication>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/program_options.h"
#include "common/server_address.h"
#include "common/ui/message_boxes.h"

namespace nodulex {
namespace {

constexpr uint32_t kPortModulus = 1u << 16;

// The set is spelled out so that the result does not depend on the locale and negative char values
// are harmless.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

QStringList ProgramArguments() {
    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty()) {
        arguments.removeFirst();
    }
    // Removes just the first "--"; a second one stays as an ordinary argument.
    arguments.removeOne(QString::fromLatin1(kOptionsEnd));
    return arguments;
}

uint16_t ParsePortArgument(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && IsSpace(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Only the low 16 bits are kept, so the digits are summed modulo 65536: any length of
    // number gives the value's own low bits and nothing can overflow.
    uint32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = (value * 10 + static_cast<uint32_t>(text[at] - '0')) % kPortModulus;
    }
    if (negative) {
        // The second modulo is for zero: "-0" gives 65536 - 0, which must wrap to 0.
        value = (kPortModulus - value) % kPortModulus;
    }
    return static_cast<uint16_t>(value);
}

sockaddr_in ResolveServerAddress(QWidget* owner, const QString& text) {
    // The one-argument overload does the lookup, so this is not recursion.
    const std::optional<sockaddr_in> address = ResolveServerAddress(text.toStdString());
    if (!address) {
        ShowErrorBox(owner, QString::fromLatin1(kInvalidAddressText));
        // std::exit does not unwind the stack, so destructors of the callers' locals do not run.
        std::exit(EXIT_SUCCESS);
    }
    return *address;
}

}  // namespace nodulex
