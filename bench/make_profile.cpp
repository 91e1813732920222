// Writes the NODULEX.INI of the benchmarks: one requested interface scanned over its whole
// subnet (or none, for "-"), the given ARP wait, reverse names on, no ping ranges and no logs or
// script beyond the per-scan log that the view port asks for anyway. Settings that follow
// change that:
//   useDNS=0|1 NBactive=0|1 useOthD=0|1   the switches of those names
//   hosts=FIRST-LAST                      the interface's one host range, by host number
//   ping=A.B.C.D-E.F.G.H                  one ping range
//   PingTO=SECONDS                        the ping wait
//
//   make_profile FILE INTERFACE-ADDRESS|- ARP-WAIT-MS [SETTING=VALUE...]
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/address_ranges.h"
#include "common/scan_settings.h"

namespace {

bool ParseNumber(const std::string& text, unsigned long& value) {
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

// One SETTING=VALUE of the command line into `settings`; false when it is none of them.
bool ApplySetting(const std::string& text, nodulex::ScanSettings& settings) {
    const auto equals = text.find('=');
    const std::string key = text.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : text.substr(equals + 1);
    if (value == "0" || value == "1") {
        const auto on = static_cast<uint8_t>(value == "1");
        if (key == "useDNS") {
            settings.useDNS = on;
            return true;
        }
        if (key == "NBactive") {
            settings.NBactive = on;
            return true;
        }
        if (key == "useOthD") {
            settings.useOthD = on;
            return true;
        }
    }
    if (key == "hosts") {
        unsigned first = 0;
        unsigned last = 0;
        char end = 0;
        if (settings.NumIPaddr != 1 ||
            std::sscanf(value.c_str(), "%u-%u%c", &first, &last, &end) != 2 || first < 1 ||
            first > last) {
            return false;
        }
        settings.NumIPinterval[0] = 1;
        settings.HostInterval[0].start[0] = first;
        settings.HostInterval[0].stop[0] = last;
        return true;
    }
    if (key == "ping") {
        const auto dash = value.find('-');
        return dash != std::string::npos &&
               nodulex::AddPingRange(settings, value.substr(0, dash), value.substr(dash + 1));
    }
    unsigned long seconds = 0;
    if (key == "PingTO" && ParseNumber(value, seconds)) {
        settings.PingTO = static_cast<int32_t>(seconds);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: make_profile FILE INTERFACE-ADDRESS|- ARP-WAIT-MS [SETTING=VALUE...]\n");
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
    for (int i = 4; i < argc; ++i) {
        if (!ApplySetting(argv[i], settings)) {
            std::fprintf(stderr, "make_profile: bad setting '%s'\n", argv[i]);
            return 2;
        }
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
