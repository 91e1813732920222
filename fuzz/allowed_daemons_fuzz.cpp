// The gateway's list of allowed daemons (NX_View.allow): what parses is a list of addresses and
// non-zero ports that reads back the same when written in either entry form, and a list with one
// more line that is no entry allows nothing.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gateway/allowed_daemons.h"

namespace nodulex {
namespace {

std::string Written(const std::vector<AllowedDaemon>& daemons, char separator) {
    std::string text;
    for (const AllowedDaemon& daemon : daemons) {
        in_addr address{};
        address.s_addr = daemon.address;
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        text += std::string(dotted) + separator + std::to_string(daemon.port) + "\n";
    }
    return text;
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::string text(fuzz::AsText({data, size}));
    const auto daemons = ParseAllowedDaemons(text);
    NODULEX_FUZZ_CHECK(!ParseAllowedDaemons(text + "\nnot an entry\n"));
    if (!daemons) {
        return 0;
    }
    for (const AllowedDaemon& daemon : *daemons) {
        NODULEX_FUZZ_CHECK(daemon.port != 0);
    }
    NODULEX_FUZZ_CHECK(ParseAllowedDaemons(Written(*daemons, ':')) == daemons);
    NODULEX_FUZZ_CHECK(ParseAllowedDaemons(Written(*daemons, ' ')) == daemons);
    return 0;
}
