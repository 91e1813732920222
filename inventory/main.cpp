// NX_Inventory.cgi: the inventory of every site, one web request per run. The web server runs
// it in its own directory, where NX_Inventory.conf names the database; the page goes to
// standard output.
#include <cstdio>
#include <ctime>

#include "common/cgi_form.h"
#include "common/program_options.h"
#include "inventory/inventory_config.h"
#include "inventory/request_handling.h"

namespace {

constexpr nodulex::ProgramHelp kHelp = {
    "NX_Inventory.cgi", "usage: NX_Inventory.cgi (run by a web server through CGI)",
    "The Nodulex inventory page: the hosts and changes of every site in the inventory\n"
    "database that NX_Inventory.conf in the working directory names, read-only. A web\n"
    "server runs it for each request and sends the page it prints; run by hand it prints\n"
    "the page of a GET without a query. It answers:\n"
    "  -h, --help     show this help and end\n"
    "  -V, --version  show the version and end\n"
    "See NX_Inventory.cgi(8).\n"};

}  // namespace

int main(int argc, char** argv) {
    if (!nodulex::RunByWebServer()) {
        nodulex::TakeStandardOptions(argc, argv, kHelp);
    }
    const nodulex::inventory::HandledRequest handled = nodulex::inventory::HandleInventoryRequest(
        nodulex::inventory::ReadInventoryRequest(), nodulex::inventory::kConfigFile,
        static_cast<nodulex::history::Seconds>(std::time(nullptr)));
    if (!handled.operatorMessage.empty()) {
        std::fprintf(stderr, "%s\n", handled.operatorMessage.c_str());
    }
    std::fwrite(handled.response.data(), 1, handled.response.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
