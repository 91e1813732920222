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
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

uint64_t ArpSendPool::Hand(std::vector<uint8_t> packet) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return queue_.size() < queueLimit_; });
    const uint64_t ticket = tickets_++;
    queue_.emplace_back(ticket, std::move(packet));
    lock.unlock();
    changed_.notify_all();
    return ticket;
}

std::optional<ArpSendPool::Sent> ArpSendPool::SentOf(uint64_t ticket) {
    std::lock_guard lock(lock_);
    const auto found = sent_.find(ticket);
    return found != sent_.end() ? std::optional(found->second) : std::nullopt;
}

ArpSendPool::Sent ArpSendPool::AwaitSent(uint64_t ticket) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return sent_.contains(ticket); });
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
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, and nothing is left to send
        }
        auto [ticket, packet] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        changed_.notify_all();  // room in the queue
        const int error = sender_.Send(packet);
        const Clock::TimePoint at = clock_.Now();
        lock.lock();
        sent_[ticket] = {at, error};
        lastSent_ = std::max(lastSent_, at);
        if (firstError_ == 0) {
            firstError_ = error;
        }
        changed_.notify_all();
    }
}

}  // namespace nodulex
