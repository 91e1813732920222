#include "gateway/form_fields.h"

#include <algorithm>
#include <utility>

#include "common/cgi_form.h"
#include "common/limits.h"
#include "gateway/cgi_request.h"

namespace nodulex {
namespace {

constexpr char kRunButton[] = "Button=Run";

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;

struct FieldRule {
    std::string_view prefix;
    std::size_t limit;
    std::string_view absent;  // the field does not occur
    std::string_view empty;   // its value is empty; "" when an empty value is fine
    std::string GatewayForm::*value;
    // A password goes to the daemon as it stands: this says why one is not sent; "" for the
    // other fields.
    std::string_view controlCharacter = "";
};

constexpr FieldRule kFieldRules[] = {
    {"ParmIP=", kMaxFormAddress, "ParmIP parameter is absent.", "IP address is absent.",
     &GatewayForm::address},
    {"ParmPort=", kMaxFormPort, "ParmPort parameter is absent.", "Port number is absent.",
     &GatewayForm::port},
    {"ParmViewPass=", kMaxClientPassword, "ParmViewPass parameter is absent.", "",
     &GatewayForm::viewPassword, "ParmViewPass parameter holds a control character."},
    {"ParmRunPass=", kMaxClientPassword, "ParmRunPass parameter is absent.", "",
     &GatewayForm::runPassword, "ParmRunPass parameter holds a control character."},
};

// The decoded value of the first place where `prefix` occurs, up to the next "&".
std::optional<std::string> DecodedField(std::string_view body, std::string_view prefix) {
    const std::size_t at = body.find(prefix);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view raw = body.substr(at + prefix.size());
    return DecodeFormBytes(raw.substr(0, raw.find('&')));
}

// What is kept of a decoded value: up to a NUL, and at most `limit` characters.
std::string KeptValue(std::string value, std::size_t limit) {
    value.resize(std::min({value.find('\0'), value.size(), limit}));
    return value;
}

// A control character in a password would reach the daemon, or whatever else listens where the
// form points, as part of a line of its own protocol (a CR LF and a command after it).
bool HasControlCharacter(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < kFirstPrintable || byte == kDelete;
    });
}

}  // namespace

std::optional<std::string> FindFormValue(std::string_view body, std::string_view prefix,
                                         std::size_t limit) {
    auto value = DecodedField(body, prefix);
    if (!value) {
        return std::nullopt;
    }
    return KeptValue(std::move(*value), limit);
}

FormOutcome ParseGatewayForm(std::string_view body) {
    FormOutcome outcome;
    for (const FieldRule& rule : kFieldRules) {
        auto decoded = DecodedField(body, rule.prefix);
        if (!decoded) {
            outcome.error = rule.absent;
            return outcome;
        }
        if (!rule.controlCharacter.empty() && HasControlCharacter(*decoded)) {
            outcome.error = rule.controlCharacter;
            return outcome;
        }
        std::string value = KeptValue(std::move(*decoded), rule.limit);
        if (value.empty() && !rule.empty.empty()) {
            outcome.error = rule.empty;
            return outcome;
        }
        outcome.form.*rule.value = std::move(value);
    }
    outcome.form.run = body.find(kRunButton) != std::string_view::npos;
    return outcome;
}

uint16_t PortNumber(std::string_view text) {
    // Conversion to unsigned keeps the low 16 bits, negative values included.
    return static_cast<uint16_t>(static_cast<unsigned long>(DecimalValue(text)));
}

}  // namespace nodulex
