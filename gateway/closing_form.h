// The form that ends every results page: it carries the request's four values back, so that
// its "View" and "Run" buttons repeat the request with one click.
#pragma once

#include <string>

#include "gateway/form_fields.h"

namespace nodulex {

void AppendClosingForm(std::string& page, const GatewayForm& form);

}  // namespace nodulex
