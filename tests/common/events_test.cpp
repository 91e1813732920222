/*
 * Checks an event that counts its posts, the one-shot timer that posts to such an event, and the
 * process-wide lock. An event stays posted until Reset, so a wait after the post returns at once.
 * The timer tests watch the event's count to tell one post from none or several, and measure with
 * steady_clock, which changes to the system time do not disturb.
 */
#include "common/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nodulex {
namespace {

using namespace std::chrono_literals;

TEST(EventSemaphore, PostCountSemantics) {
    EventSemaphore event(false);
    EXPECT_EQ(event.QueryPostCount(), 0u);
    EXPECT_FALSE(event.WaitFor(10ms));

    event.Post();
    event.Post();  // a posted event stays posted and counts the post
    EXPECT_EQ(event.QueryPostCount(), 2u);
    EXPECT_TRUE(event.WaitFor(0ms));
    event.Wait();  // waiting does not consume
    EXPECT_EQ(event.QueryPostCount(), 2u);

    event.Reset();
    EXPECT_EQ(event.QueryPostCount(), 0u);
    EXPECT_FALSE(event.WaitFor(10ms));

    EXPECT_EQ(EventSemaphore(true).QueryPostCount(), 1u);
}

TEST(EventSemaphore, PostIfResetPostsOnlyOnce) {
    EventSemaphore event(false);
    EXPECT_TRUE(event.PostIfReset());
    EXPECT_FALSE(event.PostIfReset());
    EXPECT_EQ(event.QueryPostCount(), 1u);
}

TEST(EventSemaphore, PostWakesAWaiter) {
    EventSemaphore event(false);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        event.Wait();
        woke = true;
    });
    // Gives the waiter time to reach Wait. If it is slow the check below still holds, since
    // nothing has been posted yet.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    event.Post();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(EventSemaphore, WithLockActsOnTheCountInOneStep) {
    EventSemaphore event(false);
    // The callback changes the count by reference and its return value comes back through
    // WithLock. Test and set thus happen under one lock; setting the count to 1 makes the event
    // posted, as the WaitFor below shows.
    const bool tookIt = event.WithLock([](uint32_t& count) {
        if (count != 0) {
            return false;
        }
        count = 1;
        return true;
    });
    EXPECT_TRUE(tookIt);
    EXPECT_TRUE(event.WaitFor(0ms));
}

TEST(OneShotTimer, PostsOnceAfterTheDelay) {
    EventSemaphore event(false);
    OneShotTimer timer;
    // Taken before Start, so the measured time includes the whole delay and cannot fall short of
    // 50 ms through a slow test thread.
    const auto started = std::chrono::steady_clock::now();
    timer.Start(50ms, event);
    EXPECT_TRUE(timer.Armed());
    ASSERT_TRUE(event.WaitFor(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
    EXPECT_EQ(event.QueryPostCount(), 1u);
    EXPECT_FALSE(timer.Armed());

    event.Reset();
    EXPECT_FALSE(event.WaitFor(100ms));  // once only
}

TEST(OneShotTimer, StoppedTimerPostsNothing) {
    EventSemaphore event(false);
    OneShotTimer timer;
    timer.Start(30ms, event);
    timer.Stop();
    EXPECT_FALSE(timer.Armed());
    EXPECT_FALSE(event.WaitFor(100ms));
    timer.Stop();  // stopping an idle timer does no harm
}

TEST(OneShotTimer, RestartCountsFromTheNewStart) {
    EventSemaphore event(false);
    OneShotTimer timer;
    timer.Start(40ms, event);
    std::this_thread::sleep_for(20ms);
    const auto restarted = std::chrono::steady_clock::now();
    // The first start would expire about 20 ms from here. If it were still live, the wait would
    // end well before 80 ms, or a second post would be counted.
    timer.Start(80ms, event);
    ASSERT_TRUE(event.WaitFor(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - restarted, 80ms);
    EXPECT_EQ(event.QueryPostCount(), 1u);
}

TEST(OneShotTimer, StoppingAfterExpiryAndDestroyingWhileArmedAreSafe) {
    EventSemaphore event(false);
    {
        OneShotTimer timer;
        timer.Start(1ms, event);
        ASSERT_TRUE(event.WaitFor(2s));
        timer.Stop();
        // The hour's delay shows that the destructor cancels and does not wait for expiry. The
        // inner scope ends before the count is read, which must still be the 1 from the first
        // expiry.
        timer.Start(1h, event);
    }  // destroyed while armed: no post, no hang
    EXPECT_EQ(event.QueryPostCount(), 1u);
}

TEST(ProcessLock, IsOneLockForTheWholeProcess) {
    EXPECT_EQ(&ProcessLock(), &ProcessLock());
}

}  // namespace
}  // namespace nodulex
