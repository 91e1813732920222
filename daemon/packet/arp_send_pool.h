// Threads that send a window sweep's ARP requests on one packet socket. On a bridged or
// virtual LAN the kernel hands each broadcast to every port within the send call itself, so
// one sender is bound by that work; several share it over the processor's cores.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "daemon/packet/arp_sender.h"
#include "daemon/platform/clock.h"

namespace nodulex {

// Sender threads of a window sweep. Measured on the test LAN (251 hosts on one bridge, 15
// cores): one sender needs 84 ms for the 254 requests of a /24, two 45 ms, four 25 ms, eight
// 13 ms (bench/arp_burst); more cores than eight seldom sit idle during a scan.
inline constexpr int kArpSenderThreads = 8;
// Up to this rate (requests a second) the sweep's own thread sends alone: one sender keeps up
// with it even there (0.3 to 0.4 ms a request, about 2500 a second), and a hand-over costs
// each request a thread's wake-up.
inline constexpr int kOneSenderRate = 2500;
// Requests handed over and not yet sent, at most, per thread: a request waits this little
// before it goes, and the sweep's own pace is kept.
inline constexpr std::size_t kArpSendQueuePerThread = 2;

class ArpSendPool {
  public:
    // How one request went: when the send call returned (the request was on its way by then),
    // and 0 or the errno it failed with.
    struct Sent {
        Clock::TimePoint at;
        int error = 0;
    };

    // `sender` open, its Send safe to call from several threads at once.
    ArpSendPool(ArpSender& sender, Clock& clock, int threads);
    ~ArpSendPool();
    ArpSendPool(const ArpSendPool&) = delete;
    ArpSendPool& operator=(const ArpSendPool&) = delete;

    // Queues a request, waiting while the queue is full; its ticket for the calls below.
    uint64_t Hand(std::vector<uint8_t> packet);
    // How the request went, once it has gone.
    std::optional<Sent> SentOf(uint64_t ticket);
    // Waits until the request has gone.
    Sent AwaitSent(uint64_t ticket);
    // When the last request went; the pool's start while none has.
    Clock::TimePoint LastSent();
    // The errno the first request that could not be sent failed with; 0 while none.
    int FirstError();

  private:
    void Work();

    ArpSender& sender_;
    Clock& clock_;
    const std::size_t queueLimit_;
    std::mutex lock_;
    // Each is told only while someone waits on it, so that a send costs no wake-ups: the
    // threads wait for work, the hand-over for the queue to drain to half, AwaitSent for a
    // result.
    std::condition_variable work_;
    std::condition_variable room_;
    std::condition_variable result_;
    int idle_ = 0;  // threads waiting for work
    bool handWaiting_ = false;
    int resultWaiting_ = 0;
    uint64_t tickets_ = 0;
    std::deque<std::pair<uint64_t, std::vector<uint8_t>>> queue_;
    std::unordered_map<uint64_t, Sent> sent_;  // by ticket
    Clock::TimePoint lastSent_;
    int firstError_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace nodulex
