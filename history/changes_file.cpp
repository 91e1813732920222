/*
 * Turns a scan's changes into tab-separated lines and reads such lines back. Writer and parser
 * both go through Fields for the nine text fields after the kind, so the column order is set in
 * one place, while answers and mDNS names are handled apart, after them. MACs are spelt with
 * colons on the way out and normalised on the way in. Services borrow the answers' format, with
 * the type in the MAC's place and the instance in the vendor's.
 */
#include "history/changes_file.h"

#include <algorithm>
#include <array>

#include "common/printable_text.h"
#include "common/result_model.h"
#include "history/query_terms.h"

namespace nodulex::history {

namespace {

constexpr char kFieldSeparator = '\t';
constexpr char kLineEnd = '\n';
constexpr char kAnswerSeparator = '|';
constexpr char kVendorSeparator = ' ';
constexpr char kStandIn = '?';

// The text fields of a change after its kind and before its answers, in the file's order.
std::array<std::string*, kChangeFieldsWithoutAnswers - 1> Fields(Change& c) {
    // The pointers lead into `c`, so they hold only while that very object lives and stays where
    // it is.
    return {&c.mac,    &c.ip,    &c.netbiosName,    &c.hostName,   &c.vendor,
            &c.oldMac, &c.oldIp, &c.oldNetbiosName, &c.oldHostName};
}

// Compares addresses, not text: `field` must come from Fields of this same `c`, not of a copy.
bool IsMacField(const Change& c, const std::string* field) {
    return field == &c.mac || field == &c.oldMac;
}

std::string Spelt(std::string_view mac, MacSpelling spelling) {
    return spelling == MacSpelling::kColon ? ColonMac(mac) : std::string(mac);
}

// A MAC of the file as the history stores it; text that is no MAC stays as it is.
std::string Stored(std::string_view mac) {
    return NormaliseMac(mac).value_or(std::string(mac));
}

// Empty parts are kept, so positions stay true: "a||b" gives three parts, and empty text gives one
// empty part, never none.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos) {
            return parts;
        }
        at = end + 1;
    }
}

}  // namespace

std::string AnswersField(const std::vector<Answer>& answers, MacSpelling spelling) {
    std::string field;
    for (const Answer& answer : answers) {
        if (!field.empty()) {
            field += kAnswerSeparator;
        }
        AppendPrintable(field, Spelt(answer.mac, spelling));
        if (!answer.vendor.empty()) {
            field += kVendorSeparator;
            std::string vendor = answer.vendor;
            // '|' is replaced here, before the text is appended, since in a vendor it would read
            // back as the start of another answer.
            std::replace(vendor.begin(), vendor.end(), kAnswerSeparator, kStandIn);
            AppendPrintable(field, vendor);
        }
    }
    return field;
}

std::string ServicesField(const std::vector<Service>& services) {
    std::vector<Answer> pairs;
    for (const Service& service : services) {
        std::string type = service.type;
        // AnswersField cleans only the vendor half, so the type must lose its '|' here.
        std::replace(type.begin(), type.end(), kAnswerSeparator, kStandIn);
        pairs.push_back({type, service.instance});
    }
    return AnswersField(pairs, MacSpelling::kReport);
}

std::vector<Answer> ParseAnswersField(std::string_view field) {
    std::vector<Answer> answers;
    // Without this, Split's single empty part would become one blank answer.
    if (field.empty()) {
        return answers;
    }
    for (const std::string_view part : Split(field, kAnswerSeparator)) {
        // Only the first space divides, so "Intel Corporate" stays whole as the vendor.
        const std::size_t space = part.find(kVendorSeparator);
        Answer& answer = answers.emplace_back();
        answer.mac = Stored(part.substr(0, space));
        if (space != std::string_view::npos) {
            answer.vendor = std::string(part.substr(space + 1));
        }
    }
    return answers;
}

std::string ChangesFileText(const std::vector<Change>& changes) {
    std::string text;
    // A copy, because Fields hands out pointers to non-const members.
    for (Change c : changes) {
        text += ChangeKindName(c.kind);
        for (const std::string* field : Fields(c)) {
            text += kFieldSeparator;
            AppendPrintable(text, IsMacField(c, field) ? ColonMac(*field) : *field);
        }
        text += kFieldSeparator;
        text += AnswersField(c.answers, MacSpelling::kColon);
        for (const std::string* name : {&c.mdnsName, &c.oldMdnsName}) {
            text += kFieldSeparator;
            AppendPrintable(text, *name);
        }
        text += kLineEnd;
    }
    return text;
}

std::optional<Change> ParseChangeLine(std::string_view line) {
    const std::vector<std::string_view> parts = Split(line, kFieldSeparator);
    // Lines of 10, 11 or 13 parts pass; 12 does not, as the two mDNS names come together.
    if (parts.size() != kChangeFieldCount && parts.size() != kChangeFieldsWithoutMdns &&
        parts.size() != kChangeFieldsWithoutAnswers) {
        return std::nullopt;
    }
    const std::optional<ChangeKind> kind = ChangeKindFromName(parts[0]);
    if (!kind) {
        return std::nullopt;
    }
    Change change;
    change.kind = *kind;
    const auto fields = Fields(change);
    // parts[0] is the kind, so field i stands at i + 1, up to parts[9].
    for (std::size_t i = 0; i < fields.size(); ++i) {
        *fields[i] =
            IsMacField(change, fields[i]) ? Stored(parts[i + 1]) : std::string(parts[i + 1]);
    }
    if (parts.size() >= kChangeFieldsWithoutMdns) {
        change.answers = ParseAnswersField(parts[kChangeFieldsWithoutAnswers]);
    }
    if (parts.size() == kChangeFieldCount) {
        change.mdnsName = std::string(parts[kChangeFieldsWithoutMdns]);
        change.oldMdnsName = std::string(parts[kChangeFieldsWithoutMdns + 1]);
    }
    // The identity is not written in the line; it is rebuilt from the MAC, or from the address
    // when there is none.
    change.identity = change.mac.empty() ? change.ip : change.mac;
    return change;
}

}  // namespace nodulex::history
