// NX_View.cgi: one web request per run. The web server passes the form; the page goes to
// standard output.
#include <unistd.h>

#include <cstdio>

#include "gateway/cgi_request.h"
#include "gateway/daemon_link.h"
#include "gateway/request_handling.h"
#include "gateway/results_page.h"
#include "gateway/temporary_file.h"

int main() {
    nodulex::SocketDaemonLink link;
    nodulex::GatewayFiles files;
    files.temporary = nodulex::TemporaryFileName(getpid());
    nodulex::RemoveTemporaryFileOnSignals(files.temporary);
    const std::string page = nodulex::HandleRequest(
        nodulex::ReadCgiEnvironment(),
        [](std::size_t limit) { return nodulex::ReadRequestBody(stdin, limit); }, link, files);
    std::fwrite(page.data(), 1, page.size(), stdout);
    std::fflush(stdout);
    return 0;
}
