// The reader of the kernel's TCP table (/proc/net/tcp) that finds the computers holding SMB
// sessions with this machine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/netbios/tcp_sessions.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::string table(fuzz::AsText({data, size}));
    const std::vector<uint32_t> clients = SessionClientAddresses(table);
    // Each client once, however many sessions it holds: the table read twice names the same.
    for (auto client = clients.begin(); client != clients.end(); ++client) {
        NODULEX_FUZZ_CHECK(std::find(client + 1, clients.end(), *client) == clients.end());
    }
    NODULEX_FUZZ_CHECK(SessionClientAddresses(table + "\n" + table) == clients);
    return 0;
}
