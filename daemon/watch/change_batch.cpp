#include "daemon/watch/change_batch.h"

#include <utility>

namespace nodulex {

WatchChangeBatch::WatchChangeBatch(ChangeProgram& program, history::HistoryLog& log,
                                   std::chrono::milliseconds interval)
    : program_(program), log_(log), interval_(interval), thread_([this] { Run(); }) {}

WatchChangeBatch::~WatchChangeBatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WatchChangeBatch::Add(const std::vector<history::Change>& changes, history::Seconds started) {
    if (changes.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) {
            firstStarted_ = started;
        }
        const std::size_t room = kMaxBatchedWatchChanges - pending_.size();
        const std::size_t taken = std::min(room, changes.size());
        pending_.insert(pending_.end(), changes.begin(),
                        changes.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken < changes.size() && !toldDropped_) {
            log_.Say("more than " + std::to_string(kMaxBatchedWatchChanges) +
                     " changes heard between two runs of the on-change program: the others "
                     "are in the history but not in its file");
            toldDropped_ = true;
        }
    }
    changed_.notify_all();
}

void WatchChangeBatch::Run() {
    // The first run goes at once; each later one waits for the interval since the one before.
    auto nextRun = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !pending_.empty(); });
        if (!stop_) {
            changed_.wait_until(lock, nextRun, [this] { return stop_; });
        }
        if (pending_.empty()) {
            return;  // stopped with nothing left
        }
        std::vector<history::Change> changes = std::exchange(pending_, {});
        const history::Seconds started = firstStarted_;
        toldDropped_ = false;
        lock.unlock();
        nextRun = std::chrono::steady_clock::now() + interval_;
        program_.Run(changes, started);
        lock.lock();
    }
}

}  // namespace nodulex
