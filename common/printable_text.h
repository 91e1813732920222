// Text that came from other machines or from a client, made safe to put into a line.
#pragma once

#include <cstddef>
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

// `text` with its line ends (LF, CR LF) as they are and every other control character as '?':
// a report from a peer shown as it came, except what would steer a terminal.
std::string PrintableLines(std::string_view text);

// The length of a valid UTF-8 sequence at the start of `text`, or 0 when it does not start
// with one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut
// short). 1 for an ASCII byte.
std::size_t Utf8SequenceLength(std::string_view text);

// Text as valid UTF-8: valid sequences stay, every other byte is taken as Latin-1.
std::string ToUtf8(std::string_view text);

// ToUtf8(text) with every control character in place of '?': C0, DEL and the C1 controls
// (U+0080 to U+009F, which some terminals obey as escapes), so that a name shown in a terminal
// or a spreadsheet can neither steer it nor break a line.
std::string PrintableUtf8(std::string_view text);

// Whether `text` is valid UTF-8 without any control character (PrintableUtf8 leaves it as it
// is).
bool IsPrintableUtf8(std::string_view text);

}  // namespace nodulex
