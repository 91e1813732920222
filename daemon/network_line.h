// The one-line description of what a scan covers: second line of the text report, heading of
// the HTML report; the clients show a NetBIOS column when it carries " Domain -".
#pragma once

#include <string>

#include "common/scan_settings.h"

namespace nodulex {

// "Network(s) -", each live interface's network address, each ping range as start-stop, and the
// domain part when `withDomain` is set; cut to 255 characters.
std::string BuildNetworkLine(const ScanSettings& settings, bool withDomain,
                             const std::string& logonDomain, const std::string& computerName);

}  // namespace nodulex
