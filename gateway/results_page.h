// The body of the results page: two headings and a table of the hosts of the daemon's newest
// result, with the maker of each network adapter.
#pragma once

#include <netinet/in.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "common/manufacturer_list.h"
#include "gateway/allowed_daemons.h"
#include "gateway/daemon_link.h"

namespace nodulex {

// Where one request keeps its files: the manufacturer list and the list of daemons it may
// reach, which it reads, and the temporary file that receives the result. Requests that run at
// the same time need different temporary files.
struct GatewayFiles {
    std::string manufacturers = kManufacturerFile;
    std::string allowedDaemons = kAllowedDaemonsFile;
    std::string temporary;
};

// "Nodulex-<process id>.Tmp".
std::string TemporaryFileName(long processId);

// Formats a received result file, from the first heading to "</table>\n". False, with the
// page left part-way, when the file has more rows than a host table holds.
bool AppendResultTable(std::string& page, std::FILE* resultFile,
                       const ManufacturerList& manufacturers);

// Fetches the newest result with the VIEW password and appends the headings and the table.
// On failure appends the error end instead and returns false. No temporary file is left.
bool AppendResults(std::string& page, const sockaddr_in& server, std::string_view viewPassword,
                   DaemonLink& link, const GatewayFiles& files);

}  // namespace nodulex
