// Text that came from other machines or from a client, made safe to put into a line.
#pragma once

#include <string>
#include <string_view>

namespace nodulex {

// `text` with every control character (a line end, a tab, an escape) in place of '?': names that
// came from other machines or from a client must not break a line of a report, a message or a
// list, nor add lines of their own.
void AppendPrintable(std::string& out, std::string_view text);

// `text` as an operator's message quotes it: in double quotes, cut to a readable length (then
// "..." follows), every byte that is not printable ASCII as "\xNN", so that the message stays
// one line whatever the text holds.
std::string QuotedForMessage(std::string_view text);

}  // namespace nodulex
