// One request of the inventory page from start to end: the method and query string in, the
// whole CGI response out, with what the operator should read in the web server's error log.
#pragma once

#include <optional>
#include <string>

#include "history/inventory_types.h"

namespace nodulex::inventory {

struct InventoryRequest {
    std::optional<std::string> method;  // REQUEST_METHOD; absent when run by hand, as for GET
    std::string queryString;            // QUERY_STRING
};

// The process's own environment.
InventoryRequest ReadInventoryRequest();

struct HandledRequest {
    std::string response;
    // One line for the operator when the page could not be made (""): the web server puts
    // what a CGI program writes to its standard error into its error log.
    std::string operatorMessage;
};

// Answers GET and HEAD, with the configuration at `configPath`; `now` is the time of the
// request.
HandledRequest HandleInventoryRequest(const InventoryRequest& request,
                                      const std::string& configPath, history::Seconds now);

}  // namespace nodulex::inventory
