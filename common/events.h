// Thread coordination: an event that stays posted until reset, a cancellable one-shot timer that
// posts such an event, and the process-wide lock that guards the newest log's name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace nodulex {

class EventSemaphore {
  public:
    explicit EventSemaphore(bool posted = false) : postCount_(posted ? 1 : 0) {}
    EventSemaphore(const EventSemaphore&) = delete;
    EventSemaphore& operator=(const EventSemaphore&) = delete;

    // Raises the post count by one; a posted event stays posted.
    void Post();
    // Posts only when the post count is 0, in one step; returns whether it posted.
    bool PostIfReset();
    // Clears the post count; the event becomes reset.
    void Reset();
    // Returns as soon as the event is posted, without resetting it.
    void Wait();
    // As Wait, for at most `timeout`; returns whether the event is posted.
    bool WaitFor(std::chrono::milliseconds timeout);
    uint32_t QueryPostCount() const;

    // Runs `action` while no other post, reset or query can happen, so a caller can test the
    // post count and act on it (and on state of its own) in one step. `action` gets the post
    // count by reference and may change it; waiters are woken afterwards.
    template <typename Action>
    auto WithLock(Action action) {
        struct Notify {
            std::condition_variable& changed;
            ~Notify() { changed.notify_all(); }
        } notify{changed_};
        std::lock_guard lock(mutex_);
        return action(postCount_);
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t postCount_;
};

// Posts its event once, `delay` after Start, unless stopped first. One timer thread per timer;
// it sleeps on a condition variable, so an idle timer costs nothing.
class OneShotTimer {
  public:
    OneShotTimer();
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Arms the timer; an armed timer is re-armed for the new delay.
    void Start(std::chrono::milliseconds delay, EventSemaphore& event);
    // A pending timer posts nothing; stopping an expired or idle timer does no harm.
    void Stop();
    bool Armed() const;

  private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    EventSemaphore* event_ = nullptr;  // set while armed
    std::chrono::steady_clock::time_point deadline_{};
    bool quit_ = false;
    std::thread thread_;
};

// The one lock shared by the completion step and the view port's "See".
std::mutex& ProcessLock();

}  // namespace nodulex
