// The window sweep's sender threads: every request handed over goes out once, each ticket
// tells when its send had returned and how it went, and the hand-over waits while the queue is
// full, so that no request waits long before it goes.
#include "daemon/packet/arp_send_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nodulex {
namespace {

using namespace std::chrono_literals;

// Sends by sleeping `delay`, from any number of threads at once; fails for packets whose first
// byte is listed.
class SlowSender : public ArpSender {
  public:
    std::chrono::microseconds delay{0};
    std::map<uint8_t, int> errors;  // by first byte
    std::atomic<int> busy{0};
    std::atomic<int> mostBusy{0};

    bool Open(int) override { return true; }
    std::optional<HardwareAddress> OwnMac() const override { return HardwareAddress{}; }
    int Send(std::span<const uint8_t> packet) override {
        const int now = ++busy;
        for (int most = mostBusy; now > most && !mostBusy.compare_exchange_weak(most, now);) {
        }
        std::this_thread::sleep_for(delay);
        {
            std::lock_guard lock(lock_);
            sent_.insert(packet[0]);
            returnedAt_[packet[0]] = MachineClock().Now();
        }
        --busy;
        const auto error = errors.find(packet[0]);
        return error != errors.end() ? error->second : 0;
    }
    void Close() override {}
    bool SharedByThreads() const override { return true; }
    std::set<uint8_t> Sent() {
        std::lock_guard lock(lock_);
        return sent_;
    }
    Clock::TimePoint ReturnedAt(uint8_t first) {
        std::lock_guard lock(lock_);
        return returnedAt_.at(first);
    }

  private:
    std::mutex lock_;
    std::set<uint8_t> sent_;
    std::map<uint8_t, Clock::TimePoint> returnedAt_;
};

TEST(ArpSendPool, EveryRequestGoesOnceAndItsTicketTellsWhenAndHow) {
    SlowSender sender;
    sender.delay = 2ms;
    sender.errors[7] = ENOBUFS;
    std::vector<uint64_t> tickets;
    {
        ArpSendPool pool(sender, MachineClock(), 4);
        for (uint8_t n = 0; n < 40; ++n) {
            tickets.push_back(pool.Hand({n}));
        }
        for (uint8_t n = 0; n < 40; ++n) {
            const ArpSendPool::Sent sent = pool.AwaitSent(tickets[n]);
            EXPECT_GE(sent.at, sender.ReturnedAt(n)) << int{n};  // never before the send
            EXPECT_EQ(sent.error, n == 7 ? ENOBUFS : 0) << int{n};
            ASSERT_TRUE(pool.SentOf(tickets[n]));
        }
        EXPECT_EQ(pool.FirstError(), ENOBUFS);
        EXPECT_GE(pool.LastSent(), sender.ReturnedAt(39));
    }
    EXPECT_EQ(sender.Sent().size(), 40u);
    EXPECT_EQ(sender.mostBusy, 4);  // the threads send side by side
}

TEST(ArpSendPool, HandOverWaitsWhileTheQueueIsFullAndTheEndSendsWhatIsLeft) {
    SlowSender sender;
    sender.delay = 5ms;
    const int threads = 2;
    const auto start = MachineClock().Now();
    {
        ArpSendPool pool(sender, MachineClock(), threads);
        // Two in the senders' hands and the queue's four: the seventh waits for a send.
        for (uint8_t n = 0; n < 7; ++n) {
            pool.Hand({n});
        }
        EXPECT_GE(MachineClock().Now() - start, 5ms);
    }
    EXPECT_EQ(sender.Sent().size(), 7u);
}

}  // namespace
}  // namespace nodulex
