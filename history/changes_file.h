// The list of one scan's changes that the post-scan script and the on-change program read: one
// change a line, its fields separated by tabs, in this order:
//   kind  mac  address  NetBIOS-name  host-name  vendor  old-mac  old-address  old-NetBIOS-name
//   old-host-name  answers  mDNS-name  old-mDNS-name
// MACs as machine output writes them ("00:1b:21:aa:01:0b"). A field that does not apply is
// empty. Fields only ever come last, so that readers of those before read on as they did:
// `answers`, for a conflict, every MAC that answered for the address, each with its vendor
// (AnswersField); then the host's multicast DNS name and, for `renamed`, the one before. Names from
// the network cannot add a tab or a line: every control character in them stands as '?'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/inventory_types.h"

namespace nodulex::history {

inline constexpr int kChangeFieldCount = 13;
inline constexpr int kChangeFieldsWithoutMdns = 11;     // the lines before the mDNS names came
inline constexpr int kChangeFieldsWithoutAnswers = 10;  // the lines before the answers came

// How a line spells a MAC: as the reports print it ("001b-21aa-010b", the text tables), or as
// machine output writes it ("00:1b:21:aa:01:0b", the changes file and CSV).
enum class MacSpelling { kReport, kColon };

// The MACs that answered, in one field: "MAC VENDOR|MAC VENDOR", a MAC without a vendor alone
// ("00:1b:21:aa:01:0b Intel Corporate|02:00:5e:10:00:0a"); a '|' or a control character in a
// vendor stands as '?'. Empty for none.
std::string AnswersField(const std::vector<Answer>& answers, MacSpelling spelling);
// The field back, MACs as the history stores them.
std::vector<Answer> ParseAnswersField(std::string_view field);

// The services a host announces, in one field as AnswersField writes the answers: "TYPE
// INSTANCE|TYPE INSTANCE" ("_ipp._tcp Printer 2F|_http._tcp"); a '|' or a control character
// stands as '?'. Empty for none.
std::string ServicesField(const std::vector<Service>& services);

// The whole file, "" for no change.
std::string ChangesFileText(const std::vector<Change>& changes);
// One line of it back (without its line end), MACs as the history stores them ("xxxx-xxxx-xxxx");
// a line of the ten fields before `answers`, or of the eleven before the mDNS names, is read too.
// std::nullopt for a line that is none.
std::optional<Change> ParseChangeLine(std::string_view line);

}  // namespace nodulex::history
