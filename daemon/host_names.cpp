#include "daemon/host_names.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace nodulex {

namespace {

std::optional<uint32_t> RowAddress(const HostRow& row) {
    in_addr address{};
    if (inet_pton(AF_INET, row.ip, &address) != 1) {
        return std::nullopt;
    }
    return address.s_addr;
}

}  // namespace

void LookUpHostName(HostRow& row, uint32_t address, bool useDNS, Resolver& resolver) {
    row.hostName[0] = '\0';
    if (!useDNS) {
        return;
    }
    if (const auto name = resolver.ReverseLookup(address)) {
        SetField(row.hostName, *name);
    }
}

void LookUpHostNames(HostTable& table, int from, int to, bool useDNS, Resolver& resolver) {
    from = std::clamp(from, 0, table.rowCount());
    to = std::clamp(to, from, table.rowCount());
    // Each row is taken by exactly one thread, and only its own hostName is written.
    std::atomic<int> next{from};
    const auto work = [&] {
        for (int i = next++; i < to; i = next++) {
            HostRow& row = table.Row(i);
            if (const auto address = RowAddress(row)) {
                LookUpHostName(row, *address, useDNS, resolver);
            }
        }
    };
    std::vector<std::thread> helpers;
    if (useDNS) {
        // The calling thread is one of the look-ups; threads that cannot be started leave
        // their share to those that did.
        const int wanted = std::min(kMaxLookupThreads, to - from) - 1;
        helpers.reserve(static_cast<std::size_t>(std::max(wanted, 0)));
        for (int t = 0; t < wanted; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace nodulex
