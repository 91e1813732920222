// The four form fields of a gateway request, and whether it asks for a scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nodulex {

struct GatewayForm {
    std::string address;       // "ParmIP": the daemon's host, at most 15 characters
    std::string port;          // "ParmPort": its view port, decimal, at most 5 characters
    std::string viewPassword;  // "ParmViewPass", at most 15 characters
    std::string runPassword;   // "ParmRunPass", at most 15 characters
    bool run = false;          // "Button=Run": start a scan before showing the results
};

// Either the form, or the message that ends the page.
struct FormOutcome {
    std::string_view error;  // "" when the form is complete
    GatewayForm form;
};

// The value of the first place where `prefix` (a field name and its "=") occurs anywhere in the
// body: up to the next "&" or the end of the body, decoded (DecodeFormBytes of
// common/cgi_form.h), up to a decoded NUL and at most `limit` characters.
// std::nullopt when `prefix` does not occur.
std::optional<std::string> FindFormValue(std::string_view body, std::string_view prefix,
                                         std::size_t limit);

// Takes the four fields in their order and checks them, stopping at the first that is absent
// (or, for the address and the port, empty). A password that holds a control character once
// decoded (a byte below 0x20, NUL included, or 0x7f) is refused with a message of its own: it
// is never sent.
FormOutcome ParseGatewayForm(std::string_view body);

// The low 16 bits of the port text's decimal value; text without digits gives 0.
uint16_t PortNumber(std::string_view text);

}  // namespace nodulex
