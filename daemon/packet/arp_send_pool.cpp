#include "daemon/packet/arp_send_pool.h"

#include <algorithm>

namespace nodulex {

ArpSendPool::ArpSendPool(ArpSender& sender, Clock& clock, int threads)
    : sender_(sender),
      clock_(clock),
      queueLimit_(kArpSendQueuePerThread * static_cast<std::size_t>(std::max(threads, 1))),
      lastSent_(clock.Now()) {
    for (int t = 0; t < std::max(threads, 1); ++t) {
        threads_.emplace_back([this] { Work(); });
    }
}

ArpSendPool::~ArpSendPool() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

uint64_t ArpSendPool::Hand(std::vector<uint8_t> packet) {
    std::unique_lock lock(lock_);
    if (queue_.size() >= queueLimit_) {
        // Woken once the threads have taken half: one wake-up per several sends.
        handWaiting_ = true;
        room_.wait(lock, [this] { return queue_.size() <= queueLimit_ / 2; });
        handWaiting_ = false;
    }
    const uint64_t ticket = tickets_++;
    queue_.emplace_back(ticket, std::move(packet));
    // A busy thread takes the next request when its send returns; another one is woken only
    // when more wait than the busy ones will take.
    const auto busy = static_cast<std::size_t>(static_cast<int>(threads_.size()) - idle_);
    const bool wake = idle_ > 0 && queue_.size() > busy;
    lock.unlock();
    if (wake) {
        work_.notify_one();
    }
    return ticket;
}

std::optional<ArpSendPool::Sent> ArpSendPool::SentOf(uint64_t ticket) {
    std::lock_guard lock(lock_);
    const auto found = sent_.find(ticket);
    return found != sent_.end() ? std::optional(found->second) : std::nullopt;
}

ArpSendPool::Sent ArpSendPool::AwaitSent(uint64_t ticket) {
    std::unique_lock lock(lock_);
    ++resultWaiting_;
    result_.wait(lock, [&] { return sent_.contains(ticket); });
    --resultWaiting_;
    return sent_.at(ticket);
}

Clock::TimePoint ArpSendPool::LastSent() {
    std::lock_guard lock(lock_);
    return lastSent_;
}

int ArpSendPool::FirstError() {
    std::lock_guard lock(lock_);
    return firstError_;
}

void ArpSendPool::Work() {
    std::unique_lock lock(lock_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) {
            return;  // stopping, and nothing is left to send
        }
        auto [ticket, packet] = std::move(queue_.front());
        queue_.pop_front();
        if (handWaiting_ && queue_.size() <= queueLimit_ / 2) {
            room_.notify_one();
        }
        lock.unlock();
        const int error = sender_.Send(packet);
        const Clock::TimePoint at = clock_.Now();
        lock.lock();
        sent_[ticket] = {at, error};
        lastSent_ = std::max(lastSent_, at);
        if (firstError_ == 0) {
            firstError_ = error;
        }
        if (resultWaiting_ > 0) {
            result_.notify_all();
        }
    }
}

}  // namespace nodulex
