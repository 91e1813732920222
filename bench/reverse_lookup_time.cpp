// Times the daemon's own reverse look-up over the addresses read from standard input (one dotted
// address a line), so that the ARP benchmark can tell resolver time from the sweep's own cost.
// The first pass warms the resolver up; the median of the timed passes is printed as
//   <microseconds for all addresses> <addresses> <names found>
//
//   reverse_lookup_time [PASSES] < addresses
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "daemon/platform/resolver.h"

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 5;
    if (argc > 2 || passes < 1) {
        std::fprintf(stderr, "usage: reverse_lookup_time [PASSES] < addresses\n");
        return 2;
    }
    std::vector<uint32_t> addresses;
    for (std::string line; std::getline(std::cin, line);) {
        in_addr address{};
        if (inet_pton(AF_INET, line.c_str(), &address) != 1) {
            std::fprintf(stderr, "reverse_lookup_time: bad address '%s'\n", line.c_str());
            return 2;
        }
        addresses.push_back(address.s_addr);
    }

    nodulex::SystemResolver resolver;
    std::vector<long long> times;
    int named = 0;
    for (int pass = 0; pass <= passes; ++pass) {
        named = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const uint32_t address : addresses) {
            named += resolver.ReverseLookup(address) ? 1 : 0;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        if (pass > 0) {
            times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("%lld %zu %d\n", times[times.size() / 2], addresses.size(), named);
    return 0;
}
