// Writes the NODULEX.INI of the ARP benchmark: one requested interface scanned over its whole
// subnet, the given ARP wait, reverse names on, no ping ranges and no logs or script beyond the
// per-scan log that the view port asks for anyway.
//
//   make_profile FILE INTERFACE-ADDRESS ARP-WAIT-MS
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/scan_settings.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_profile FILE INTERFACE-ADDRESS ARP-WAIT-MS\n");
        return 2;
    }
    in_addr address{};
    if (inet_pton(AF_INET, argv[2], &address) != 1) {
        std::fprintf(stderr, "make_profile: bad address '%s'\n", argv[2]);
        return 2;
    }
    char* end = nullptr;
    const unsigned long arpWait = std::strtoul(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0') {
        std::fprintf(stderr, "make_profile: bad ARP wait '%s'\n", argv[3]);
        return 2;
    }

    nodulex::ScanSettings settings;
    settings.NumIPaddr = 1;
    settings.AddrInfoIP[0].address = address.s_addr;  // network byte order
    // NumIPinterval[0] stays 0: the daemon scans the whole subnet.
    settings.ArpTO = static_cast<uint32_t>(arpWait);
    settings.useDNS = 1;
    settings.NumPing = 0;
    settings.AutoLog = 0;
    settings.AutoRun = 0;
    // The loader brings ArpTO into its steps; keep what was asked and what the daemon will use
    // the same, so that the printed floor is the real one.
    nodulex::ScanSettings clamped = settings;
    nodulex::ClampSettings(clamped);
    if (clamped.ArpTO != settings.ArpTO) {
        std::fprintf(stderr, "make_profile: the daemon would wait %u ms, not %lu\n", clamped.ArpTO,
                     arpWait);
        return 2;
    }
    if (!nodulex::SaveSettings(argv[1], settings)) {
        std::fprintf(stderr, "make_profile: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
