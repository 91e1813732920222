// Whether the scan asks multicast DNS about its rows, and how long it listens.
#pragma once

#include <chrono>

namespace nodulex {

inline constexpr std::chrono::milliseconds kDefaultMdnsWait{250};
inline constexpr std::chrono::milliseconds kMinMdnsWait{1};
inline constexpr std::chrono::milliseconds kMaxMdnsWait{10000};

struct MdnsSettings {
    bool enabled = true;  // --no-mdns turns it off
    // How long answers are awaited after the last query sent (--mdns-wait).
    std::chrono::milliseconds wait = kDefaultMdnsWait;
};

}  // namespace nodulex
