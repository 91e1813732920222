// One gateway request from start to end: the environment and the body in, the whole response
// (CGI header included) out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "gateway/cgi_request.h"
#include "gateway/daemon_link.h"
#include "gateway/results_page.h"

namespace nodulex {

// Reads at most the given number of body characters (ReadRequestBody's rule); called once, and
// only when the environment has passed its checks.
using BodyReader = std::function<std::string(std::size_t limit)>;

std::string HandleRequest(const CgiEnvironment& environment, const BodyReader& readBody,
                          DaemonLink& link, const GatewayFiles& files);

}  // namespace nodulex
