#include "gateway/form_fields.h"

#include "common/readiness.h"

#include <utility>

#include "common/limits.h"
#include "gateway/cgi_request.h"

namespace nodulex {
namespace {

constexpr char kRunButton[] = "Button=Run";
constexpr std::size_t kEscapeLength = 3;  // "%XX"

struct FieldRule {
    std::string_view prefix;
    std::size_t limit;
    std::string_view absent;  // the field does not occur
    std::string_view empty;   // its value is empty; "" when an empty value is fine
    std::string GatewayForm::*value;
};

constexpr FieldRule kFieldRules[] = {
    {"ParmIP=", kMaxFormAddress, "ParmIP parameter is absent.", "IP address is absent.",
     &GatewayForm::address},
    {"ParmPort=", kMaxFormPort, "ParmPort parameter is absent.", "Port number is absent.",
     &GatewayForm::port},
    {"ParmViewPass=", kMaxClientPassword, "ParmViewPass parameter is absent.", "",
     &GatewayForm::viewPassword},
    {"ParmRunPass=", kMaxClientPassword, "ParmRunPass parameter is absent.", "",
     &GatewayForm::runPassword},
};

}  // namespace

std::string DecodeFormValue(std::string_view raw) {
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + kEscapeLength <= raw.size() && HexDigitValue(raw[i + 1]) >= 0 &&
                   HexDigitValue(raw[i + 2]) >= 0) {
            c = static_cast<char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2]));
            i += kEscapeLength - 1;
        }
        if (c == '\0') {
            break;
        }
        value += c;
    }
    return value;
}

std::optional<std::string> FindFormValue(std::string_view body, std::string_view prefix,
                                         std::size_t limit) {
    const std::size_t at = body.find(prefix);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view raw = body.substr(at + prefix.size());
    raw = raw.substr(0, raw.find('&'));
    std::string value = DecodeFormValue(raw);
    if (value.size() > limit) {
        value.resize(limit);
    }
    return value;
}

FormOutcome ParseGatewayForm(std::string_view body) {
    FormOutcome outcome;
    for (const FieldRule& rule : kFieldRules) {
        auto value = FindFormValue(body, rule.prefix, rule.limit);
        if (!value) {
            outcome.error = rule.absent;
            return outcome;
        }
        if (value->empty() && !rule.empty.empty()) {
            outcome.error = rule.empty;
            return outcome;
        }
        outcome.form.*rule.value = std::move(*value);
    }
    outcome.form.run = body.find(kRunButton) != std::string_view::npos;
    return outcome;
}

uint16_t PortNumber(std::string_view text) {
    // Conversion to unsigned keeps the low 16 bits, negative values included.
    return static_cast<uint16_t>(static_cast<unsigned long>(DecimalValue(text)));
}

}  // namespace nodulex
