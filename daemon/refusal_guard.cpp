/*
 * Counts refused requests by IPv4 peer and delays closing the connections of peers that were
 * refused too often. Refuse counts and Close merely asks; both then either close the descriptor
 * themselves or queue it for the worker thread, which closes it when its delay is over and also
 * writes reports that have fallen due. One mutex covers the counter, the queue and the quit flag.
 * Closing and note writing happen after it is released, so a slow note holds up no other caller.
 */
#include "daemon/refusal_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "daemon/operator_note.h"

namespace nodulex {

// Once the ring is full, `next` points at its oldest entry, so a single comparison covers all
// five. Refusals at 0, 10, 20, 30 and 40 s hold the peer until just before 60 s.
bool RefusalCounter::IsHeld(const Peer& p, GuardClock::time_point now) {
    return p.filled == kRefusalsBeforeHold && now - p.recent[p.next] < kRefusalWindow;
}

bool RefusalCounter::Held(uint32_t peer) const {
    const auto found = peers_.find(peer);
    return found != peers_.end() && IsHeld(found->second, clock_());
}

RefusalCounter::Peer& RefusalCounter::Find(uint32_t peer, std::vector<std::string>& notes) {
    const auto found = peers_.find(peer);
    if (found != peers_.end()) {
        return found->second;
    }
    if (peers_.size() >= kMaxGuardedPeers) {
        auto oldest = std::min_element(
            peers_.begin(), peers_.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        // Its refusals are told now rather than never.
        if (oldest->second.unreported > 0) {
            notes.push_back(RefusalReport(oldest->first, oldest->second.unreported));
        }
        peers_.erase(oldest);
        // The erased peer may have been the one whose report was due first.
        UpdateNextReport();
    }
    return peers_[peer];
}

void RefusalCounter::Report(uint32_t peer, Peer& p, GuardClock::time_point now,
                            std::vector<std::string>& notes) {
    notes.push_back(RefusalReport(peer, p.unreported));
    p.unreported = 0;
    p.reported = now;
}

bool RefusalCounter::Count(uint32_t peer, std::vector<std::string>& notes) {
    const auto now = clock_();
    Peer& p = Find(peer, notes);
    // Judged before this refusal is recorded: the fifth in quick succession still returns false,
    // the sixth true.
    const bool held = IsHeld(p, now);
    p.recent[p.next] = now;
    p.next = (p.next + 1) % kRefusalsBeforeHold;
    p.filled = std::min(p.filled + 1, kRefusalsBeforeHold);
    p.last = now;
    ++p.unreported;
    // A first refusal is reported at once. Further ones at 10 and 20 s wait, and go out together
    // at 60 s as a count of 2.
    if (!p.reported || now - *p.reported >= kRefusalWindow) {
        // `nextReport_` may keep a time this report has already served; DueReports then recomputes
        // it.
        Report(peer, p, now, notes);
    } else if (p.unreported == 1) {
        // Later refusals share this due time, so the first unreported one alone has to set it.
        const auto due = *p.reported + kRefusalWindow;
        nextReport_ = nextReport_ ? std::min(*nextReport_, due) : due;
    }
    return held;
}

void RefusalCounter::DueReports(std::vector<std::string>& notes) {
    const auto now = clock_();
    for (auto it = peers_.begin(); it != peers_.end();) {
        Peer& p = it->second;
        if (p.unreported > 0 && now - *p.reported >= kRefusalWindow) {
            Report(it->first, p, now, notes);
        }
        // Kept while held or while a new report would come sooner than a window after the last.
        const bool quiet = p.unreported == 0 && now - p.last >= kRefusalWindow &&
                           (!p.reported || now - *p.reported >= kRefusalWindow);
        it = quiet ? peers_.erase(it) : std::next(it);
    }
    UpdateNextReport();
}

void RefusalCounter::UpdateNextReport() {
    nextReport_.reset();
    for (const auto& [address, p] : peers_) {
        if (p.unreported > 0) {
            // `reported` is set here: Count reports a peer's first refusal at once, so a count
            // left waiting always follows an earlier report.
            const auto due = *p.reported + kRefusalWindow;
            nextReport_ = nextReport_ ? std::min(*nextReport_, due) : due;
        }
    }
}

std::string RefusalReport(uint32_t peer, int count) {
    in_addr address{};
    address.s_addr = peer;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return std::to_string(count) + (count == 1 ? " refused request" : " refused requests") +
           " from " + text + " in the last minute";
}

std::optional<uint32_t> PeerAddress(int connection) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(connection, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    if (address.ss_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr;
    }
    if (address.ss_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            uint32_t v4 = 0;
            // The last four bytes of ::ffff:a.b.c.d, copied in network order, give the same key as
            // a plain IPv4 connection from that peer.
            std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
            return v4;
        }
    }
    return std::nullopt;
}

RefusalGuard::RefusalGuard(Note note)
    : note_(note ? std::move(note) : Note(NoteToOperator)), thread_([this] { Run(); }) {}

RefusalGuard::~RefusalGuard() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // The thread has ended, so the queue needs no lock; what is left is closed without waiting out
    // its delay.
    for (const auto& [due, connection] : held_) {
        close(connection);
    }
}

// The caller must hold `mutex_`. True hands the descriptor to the worker thread; on false the
// caller still has to close it.
bool RefusalGuard::HoldLocked(int connection, bool held) {
    if (!held || held_.size() >= kMaxHeldConnections) {
        return false;
    }
    // The delay is the same for all and the clock is read under the lock, so appending keeps the
    // queue in due order.
    held_.emplace_back(GuardClock::now() + kHoldDelay, connection);
    changed_.notify_one();
    return true;
}

void RefusalGuard::Refuse(int connection) {
    // Read while the descriptor is still open. A peer without an IPv4 address is neither counted
    // nor held.
    const auto peer = PeerAddress(connection);
    std::vector<std::string> notes;
    bool taken = false;
    if (peer) {
        std::lock_guard lock(mutex_);
        taken = HoldLocked(connection, counter_.Count(*peer, notes));
        changed_.notify_one();  // a report may have fallen due sooner than the thread waits
    }
    if (!taken) {
        close(connection);
    }
    for (const std::string& note : notes) {
        note_(note);
    }
}

void RefusalGuard::Close(int connection) {
    const auto peer = PeerAddress(connection);
    bool taken = false;
    if (peer) {
        std::lock_guard lock(mutex_);
        taken = HoldLocked(connection, counter_.Held(*peer));
    }
    if (!taken) {
        close(connection);
    }
}

void RefusalGuard::Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        const auto now = GuardClock::now();
        std::vector<int> due;
        while (!held_.empty() && held_.front().first <= now) {
            due.push_back(held_.front().second);
            held_.pop_front();
        }
        std::vector<std::string> notes;
        if (counter_.NextReport() && *counter_.NextReport() <= now) {
            counter_.DueReports(notes);
        }
        if (!due.empty() || !notes.empty()) {
            lock.unlock();
            for (const int connection : due) {
                close(connection);
            }
            for (const std::string& note : notes) {
                note_(note);
            }
            lock.lock();
            // Connections, reports or the quit flag may have changed while the lock was released,
            // so everything is checked again before sleeping.
            continue;
        }
        auto wake = counter_.NextReport().value_or(GuardClock::time_point::max());
        if (!held_.empty()) {
            wake = std::min(wake, held_.front().first);
        }
        // Nothing is pending, so only a notification needs to wake the thread.
        if (wake == GuardClock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, wake);
        }
    }
}

}  // namespace nodulex
