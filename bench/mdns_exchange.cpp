// The scan's multicast DNS exchange alone, as it runs after an interface's sweep: rows read
// from the test LAN's hosts.tsv (subnet A, each with its reverse name), asked from the
// scanner's address. Run in the scanner's namespace. Prints
//   <microseconds of the exchange> <rows with an mDNS name> <rows with services> <rows asked>
// and then one line per row learnt: "IP NAME TYPE...".
//
//   mdns_exchange SCANNER-IP HOSTS-TSV [WAIT-MS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/address_ranges.h"
#include "daemon/daemon_state.h"
#include "daemon/lan_requester_factory.h"
#include "daemon/mdns/mdns_phase.h"
#include "daemon/packet/arp_socket.h"
#include "daemon/platform/address_table.h"
#include "daemon/platform/icmp_socket.h"
#include "daemon/platform/neighbour_cache.h"
#include "daemon/platform/resolver.h"
#include "daemon/script_runner.h"

int main(int argc, char** argv) {
    using namespace nodulex;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: mdns_exchange SCANNER-IP HOSTS-TSV [WAIT-MS]\n");
        return 2;
    }
    const auto scanner = ParseDottedAddress(argv[1]);
    std::ifstream tsv(argv[2]);
    if (!scanner || !tsv) {
        std::fprintf(stderr, "mdns_exchange: bad address or no hosts file\n");
        return 2;
    }
    LinuxAddressTable addresses;
    NetlinkNeighbourCache neighbours;
    RawIcmpSocket icmp;
    PacketArpSocket arpCapture;
    SystemResolver resolver;
    RexxScriptRunner script;
    auto netbios = MakeNetbiosPhase();
    Platform platform{addresses, neighbours, icmp, resolver, script, *netbios, arpCapture};
    DaemonState state(platform);
    state.mdns.enabled = true;
    if (argc == 4) {
        state.mdns.wait = std::chrono::milliseconds(std::atoi(argv[3]));
    }
    HostTable& table = state.scan.hostTable;
    table.AppendSeparator();
    int asked = 0;
    for (std::string line; std::getline(tsv, line);) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) {
            f.push_back(field);
        }
        if (f.size() == 5 && f[4] == "A") {
            table.AppendRow(f[1], "", f[3], "");
            asked += f[3].empty() ? 1 : 0;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    AskMulticastDns(state, *scanner, 1, table.rowCount());
    const auto took = std::chrono::steady_clock::now() - start;
    int named = 0;
    int served = 0;
    std::string lines;
    for (const auto& [row, discovery] : state.scan.discovered) {
        named += discovery.mdnsName.empty() ? 0 : 1;
        served += discovery.services.empty() ? 0 : 1;
        lines += std::string(table.Row(row).ip) + " " + discovery.mdnsName;
        for (const history::Service& service : discovery.services) {
            lines += " " + service.type;
        }
        lines += "\n";
    }
    std::printf(
        "%lld %d %d %d\n%s",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()),
        named, served, asked, lines.c_str());
    return 0;
}
