// What every CGI program of ours reads from its web server: the environment it is run with and
// form values, whether they arrive in a POST body or a query string.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodulex {

// The variable of the process's environment, or std::nullopt when it is not set.
std::optional<std::string> CgiVariable(const char* name);

// A web server sets GATEWAY_INTERFACE or REQUEST_METHOD for every request, and may pass words
// of a query as arguments: then the command line is none of ours.
bool RunByWebServer();

// Decodes a form value: "+" is a space, "%XX" the byte of two hexadecimal digits (either case).
// A "%" that is not followed by two such digits stays as it is. Every byte is kept, NUL too.
std::string DecodeFormBytes(std::string_view raw);

// DecodeFormBytes, with a decoded NUL ending the value, as it would end any text the daemon
// and the page hold.
std::string DecodeFormValue(std::string_view raw);

// The form encoding of `value`, which DecodeFormBytes turns back into it: letters, digits and
// "-._~" as they are, a space as "+", every other byte as "%XX".
std::string EncodeFormValue(std::string_view value);

struct FormField {
    std::string name;   // decoded, every byte kept
    std::string value;  // decoded, every byte kept
    bool operator==(const FormField&) const = default;
};

// The fields of "name=value&name=value...", in their order: names and values decoded with
// DecodeFormBytes, a field without "=" has an empty value, empty fields ("&&") are skipped.
std::vector<FormField> SplitFormFields(std::string_view text);

}  // namespace nodulex
