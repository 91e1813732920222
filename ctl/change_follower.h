// changes --follow: the changes as the history records them, until told to stop, through lost
// connections and a database file that comes late or is replaced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/inventory_store.h"

namespace nodulex::ctl {

// How often a file is read again: it tells no one when it is written.
inline constexpr std::chrono::milliseconds kFilePollInterval{1000};
// How often a server that notifies is read anyway, in case a notification was lost.
inline constexpr std::chrono::milliseconds kServerPollInterval{30'000};
// The waits before opening the store again after a failure: doubled each time up to the most.
inline constexpr std::chrono::milliseconds kFirstRetryWait{1000};
inline constexpr std::chrono::milliseconds kMostRetryWait{16'000};
// How soon a stop request is seen while waiting.
inline constexpr std::chrono::milliseconds kStopCheck{200};

struct FollowSettings {
    history::SiteScope site;
    std::optional<history::Seconds> since;  // print the changes from then on first
    std::chrono::milliseconds pollInterval = kFilePollInterval;
};

struct FollowHooks {
    // The store opened anew; nullptr with `status` saying why.
    std::function<std::unique_ptr<history::InventoryStore>(history::StoreStatus& status)> open;
    // Whether the opened store is no longer the one its name leads to (a file replaced).
    std::function<bool()> replaced = [] { return false; };
    // Prints changes, each once; false when they could not be written (the follower ends).
    std::function<bool(const std::vector<history::ChangeRecord>& changes)> print;
    // One line for the operator on standard error.
    std::function<void(const std::string& note)> note;
};

enum class FollowEnd { kStopped, kOutputFailed };

// Follows until `stop` is set or printing fails. Each change is printed once, in the order the
// history recorded it: the place is the last change's id, kept across every reconnection.
FollowEnd FollowChanges(const FollowSettings& settings, const FollowHooks& hooks,
                        const std::atomic<bool>& stop);

}  // namespace nodulex::ctl
