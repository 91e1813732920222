/*
 * Appends the last part of a results page: a form whose hidden fields hold the request's values,
 * then the closing body and html tags. Nothing may be added to the page after it.
 */
#include "gateway/closing_form.h"

#include <string_view>

#include "common/html_escape.h"

namespace nodulex {
namespace {

// The browser reads the reference back as the character, and sends the same value again.
void AppendHiddenField(std::string& page, std::string_view name, std::string_view value) {
    page += "<input type=\"hidden\" name=\"";
    page += name;
    page += "\" value=\"";
    // Unescaped, a quote in the value would end the attribute early.
    page += EscapeHtml(value);
    page += "\">\n";
}

}  // namespace

void AppendClosingForm(std::string& page, const GatewayForm& form) {
    page += "<div align=\"center\">\n";
    page += "<form method=\"post\" action=\"/cgi-bin/NX_View.cgi\">\n";
    AppendHiddenField(page, "ParmIP", form.address);
    AppendHiddenField(page, "ParmPort", form.port);
    AppendHiddenField(page, "ParmViewPass", form.viewPassword);
    AppendHiddenField(page, "ParmRunPass", form.runPassword);
    page += "<br>\n";
    page += "<input type=\"submit\" value=\"View\" name=\"Button\">\n";
    page += "&nbsp;&nbsp;&nbsp;\n";
    // Both buttons share one name and the browser sends only the pressed one, so this gives the
    // "Button=Run" that ParseGatewayForm looks for.
    page += "<input type=\"submit\" value=\"Run\" name=\"Button\">\n";
    page += "</form>\n</div>\n";
    page += "</body>\n</html>";
}

}  // namespace nodulex
