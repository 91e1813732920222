/*
 * Implements a counted event and a timer thread that posts to one. Waiters test the post count
 * under the event's mutex, so a post made before the wait begins is not lost. Start and Stop
 * change the timer's state under its own mutex and wake Run, which then decides afresh what to do.
 */
#include "common/events.h"

namespace nodulex {

void EventSemaphore::Post() {
    {
        std::lock_guard lock(mutex_);
        ++postCount_;
    }
    changed_.notify_all();
}

bool EventSemaphore::PostIfReset() {
    bool posted = false;
    {
        std::lock_guard lock(mutex_);
        if (postCount_ == 0) {
            postCount_ = 1;
            posted = true;
        }
    }
    if (posted) {
        changed_.notify_all();
    }
    return posted;
}

void EventSemaphore::Reset() {
    std::lock_guard lock(mutex_);
    postCount_ = 0;
}

void EventSemaphore::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return postCount_ > 0; });
}

bool EventSemaphore::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested once more at the timeout, so a zero timeout simply polls the event.
    return changed_.wait_for(lock, timeout, [this] { return postCount_ > 0; });
}

uint32_t EventSemaphore::QueryPostCount() const {
    std::lock_guard lock(mutex_);
    return postCount_;
}

OneShotTimer::OneShotTimer() : thread_([this] { Run(); }) {}

// Run tests quit_ before the deadline, so a timer still pending when quit_ is set ends without
// posting.
OneShotTimer::~OneShotTimer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Only the event's address is kept, so the event must outlive the armed period. Re-arming replaces
// both event and deadline.
void OneShotTimer::Start(std::chrono::milliseconds delay, EventSemaphore& event) {
    {
        std::lock_guard lock(mutex_);
        event_ = &event;
        deadline_ = std::chrono::steady_clock::now() + delay;
    }
    changed_.notify_all();
}

void OneShotTimer::Stop() {
    {
        std::lock_guard lock(mutex_);
        event_ = nullptr;
    }
    changed_.notify_all();
}

bool OneShotTimer::Armed() const {
    std::lock_guard lock(mutex_);
    return event_ != nullptr;
}

void OneShotTimer::Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (event_ == nullptr) {
            changed_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < deadline_) {
            changed_.wait_until(lock, deadline_);
            continue;  // re-check: stopped, re-armed or woken early
        }
        EventSemaphore* due = event_;
        // Disarmed before the post, so each Start leads to at most one post.
        event_ = nullptr;
        // Posting under our lock keeps a concurrent Stop from seeing an armed timer that has
        // already fired; the event's own lock is never held while taking ours.
        due->Post();
    }
}

std::mutex& ProcessLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace nodulex
