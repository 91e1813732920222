// The on-change program for the watch's changes: they come at most once a second, so they are
// collected and the program runs for them at most once every kWatchChangeRunInterval, on a
// thread of the batch's own, with every change collected since its last run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/change_program.h"
#include "history/history_log.h"
#include "history/inventory_types.h"

namespace nodulex {

inline constexpr std::chrono::seconds kWatchChangeRunInterval{5};
// Changes waiting for the next run at most; beyond them they are dropped (and told once).
inline constexpr std::size_t kMaxBatchedWatchChanges = 20'000;

class WatchChangeBatch {
  public:
    WatchChangeBatch(ChangeProgram& program, history::HistoryLog& log,
                     std::chrono::milliseconds interval = kWatchChangeRunInterval);
    // Runs what is still collected, then ends the thread.
    ~WatchChangeBatch();
    WatchChangeBatch(const WatchChangeBatch&) = delete;
    WatchChangeBatch& operator=(const WatchChangeBatch&) = delete;

    // From any thread, never waiting for the program: `changes` of the watch record that
    // started at `started` join the next run.
    void Add(const std::vector<history::Change>& changes, history::Seconds started);

  private:
    void Run();

    ChangeProgram& program_;
    history::HistoryLog& log_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<history::Change> pending_;
    history::Seconds firstStarted_ = 0;  // of the first record whose changes are pending
    bool toldDropped_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace nodulex
