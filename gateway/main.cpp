// NX_View.cgi: one web request per run. The web server passes the form; the page goes to
// standard output.
#include <unistd.h>

#include <cstdio>

#include "common/cgi_form.h"
#include "common/program_options.h"
#include "gateway/cgi_request.h"
#include "gateway/daemon_link.h"
#include "gateway/request_handling.h"
#include "gateway/results_page.h"
#include "gateway/temporary_file.h"

namespace {

constexpr nodulex::ProgramHelp kHelp = {
    "NX_View.cgi", "usage: NX_View.cgi (run by a web server through CGI)",
    "The Nodulex web gateway: a web server runs it for each request of the form at\n"
    "/cgi-bin/NX_View.cgi and sends the page it prints. Run by hand it answers:\n"
    "  -h, --help     show this help and end\n"
    "  -V, --version  show the version and end\n"
    "See NX_View.cgi(8).\n"};

}  // namespace

int main(int argc, char** argv) {
    // A web server may turn words of the query string into arguments, so options are read only
    // when the program is run by hand.
    if (!nodulex::RunByWebServer()) {
        nodulex::TakeStandardOptions(argc, argv, kHelp);
    }
    // One link serves the whole request, so its clock covers every connection made for it.
    nodulex::SocketDaemonLink link;
    nodulex::GatewayFiles files;
    files.temporary = nodulex::TemporaryFileName(getpid());
    // The name has to be set before this call and before the request is handled, so that a signal
    // arriving midway finds the file to remove.
    nodulex::RemoveTemporaryFileOnSignals(files.temporary);
    const std::string page = nodulex::HandleRequest(
        nodulex::ReadCgiEnvironment(),
        [](std::size_t limit) { return nodulex::ReadRequestBody(stdin, limit); }, link, files);
    std::fwrite(page.data(), 1, page.size(), stdout);
    std::fflush(stdout);
    return 0;
}
