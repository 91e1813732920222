// Writes the NODULEX.INI of the sweep benchmarks: one requested interface scanned over its
// whole subnet (or none), the given ARP wait, optionally one ping range with its wait, reverse
// names on, and no logs or script beyond the per-scan log that the view port asks for anyway.
//
//   make_profile FILE INTERFACE-ADDRESS|- ARP-WAIT-MS [PING-FIRST PING-LAST PING-WAIT-S]
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/address_ranges.h"
#include "common/scan_settings.h"

namespace {

bool ParseNumber(const char* text, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 7) {
        std::fprintf(stderr,
                     "usage: make_profile FILE INTERFACE-ADDRESS|- ARP-WAIT-MS "
                     "[PING-FIRST PING-LAST PING-WAIT-S]\n");
        return 2;
    }
    nodulex::ScanSettings settings;
    if (std::string(argv[2]) != "-") {
        in_addr address{};
        if (inet_pton(AF_INET, argv[2], &address) != 1) {
            std::fprintf(stderr, "make_profile: bad address '%s'\n", argv[2]);
            return 2;
        }
        settings.NumIPaddr = 1;
        settings.AddrInfoIP[0].address = address.s_addr;  // network byte order
        // NumIPinterval[0] stays 0: the daemon scans the whole subnet.
    }
    unsigned long arpWait = 0;
    if (!ParseNumber(argv[3], arpWait)) {
        std::fprintf(stderr, "make_profile: bad ARP wait '%s'\n", argv[3]);
        return 2;
    }
    settings.ArpTO = static_cast<uint32_t>(arpWait);
    settings.useDNS = 1;
    settings.NumPing = 0;
    settings.AutoLog = 0;
    settings.AutoRun = 0;
    if (argc == 7) {
        unsigned long pingWait = 0;
        if (!nodulex::AddPingRange(settings, argv[4], argv[5]) || !ParseNumber(argv[6], pingWait)) {
            std::fprintf(stderr, "make_profile: bad ping range %s-%s or wait '%s'\n", argv[4],
                         argv[5], argv[6]);
            return 2;
        }
        settings.PingTO = static_cast<int32_t>(pingWait);
    }
    // The loader brings ArpTO and PingTO into their steps; keep what was asked and what the
    // daemon will use the same, so that the printed floors are the real ones.
    nodulex::ScanSettings clamped = settings;
    nodulex::ClampSettings(clamped);
    if (clamped.ArpTO != settings.ArpTO || clamped.PingTO != settings.PingTO) {
        std::fprintf(stderr, "make_profile: the daemon would wait %u ms and %d s, not %u and %d\n",
                     clamped.ArpTO, clamped.PingTO, settings.ArpTO, settings.PingTO);
        return 2;
    }
    if (!nodulex::SaveSettings(argv[1], settings)) {
        std::fprintf(stderr, "make_profile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
