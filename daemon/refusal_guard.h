// Refused command blocks per peer: a peer that keeps guessing passwords is reported to the
// operator and slowed down, while every other peer is served as before.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nodulex {

// Peers whose refusals are remembered; a new one takes the place of the one refused longest ago.
inline constexpr std::size_t kMaxGuardedPeers = 1024;
// Refusals within kRefusalWindow after which a peer's connections are held before closing.
inline constexpr int kRefusalsBeforeHold = 5;
// The window of the hold, and the least time between two reports on one peer.
inline constexpr std::chrono::seconds kRefusalWindow{60};
// How long a held connection stays open before it is closed: each further guess costs this.
inline constexpr std::chrono::milliseconds kHoldDelay{1000};
// Connections held at once; more are closed at once, so holding never uses up descriptors.
inline constexpr std::size_t kMaxHeldConnections = 256;

using GuardClock = std::chrono::steady_clock;

// The bookkeeping alone, on a clock it is given: no threads, no sockets, no lock. Peers are
// IPv4 addresses in network byte order.
class RefusalCounter {
  public:
    using Clock = std::function<GuardClock::time_point()>;
    explicit RefusalCounter(Clock clock = GuardClock::now) : clock_(std::move(clock)) {}

    // Whether `peer` was refused kRefusalsBeforeHold times within the last kRefusalWindow.
    bool Held(uint32_t peer) const;
    // Counts one refusal of `peer`; returns whether the peer was held before it. A report on
    // the peer is added to `notes` when its last one is a window ago (or there was none).
    bool Count(uint32_t peer, std::vector<std::string>& notes);
    // Adds the reports that are due to `notes` and forgets peers that are neither held nor
    // owed a report.
    void DueReports(std::vector<std::string>& notes);
    // When the next report falls due, if one is owed.
    std::optional<GuardClock::time_point> NextReport() const { return nextReport_; }
    std::size_t PeerCount() const { return peers_.size(); }

  private:
    struct Peer {
        // The latest refusals, oldest at `next` once all are filled.
        std::array<GuardClock::time_point, kRefusalsBeforeHold> recent{};
        int filled = 0;
        int next = 0;
        GuardClock::time_point last{};
        int unreported = 0;
        std::optional<GuardClock::time_point> reported;
    };
    static bool IsHeld(const Peer& p, GuardClock::time_point now);
    Peer& Find(uint32_t peer, std::vector<std::string>& notes);
    void Report(uint32_t peer, Peer& p, GuardClock::time_point now,
                std::vector<std::string>& notes);
    void UpdateNextReport();

    Clock clock_;
    std::unordered_map<uint32_t, Peer> peers_;
    std::optional<GuardClock::time_point> nextReport_;
};

// "5 refused requests from 10.77.0.9 in the last minute".
std::string RefusalReport(uint32_t peer, int count);
// The IPv4 address of a connection's peer (network byte order), also when it comes as an
// IPv4-mapped IPv6 address; std::nullopt for any other kind of peer.
std::optional<uint32_t> PeerAddress(int connection);

// The daemon's guard of both ports: counts refusals, closes the connections of a held peer
// kHoldDelay later on a thread of its own (so neither the configuration port, which serves one
// connection at a time, nor a view-port listener waits for it), and writes the reports.
class RefusalGuard {
  public:
    using Note = std::function<void(std::string_view)>;
    explicit RefusalGuard(Note note = nullptr);
    ~RefusalGuard();
    RefusalGuard(const RefusalGuard&) = delete;
    RefusalGuard& operator=(const RefusalGuard&) = delete;

    // A connection whose command block was refused: counted against its peer, then closed as
    // Close does.
    void Refuse(int connection);
    // Ends a connection that gets no data: at once, or kHoldDelay later when its peer is held,
    // so that a held guesser cannot tell a right "Run" from a wrong one by the time it takes.
    void Close(int connection);

  private:
    // Takes `connection` into the held list when `held` and there is room; false otherwise.
    bool HoldLocked(int connection, bool held);
    void Run();

    Note note_;
    std::mutex mutex_;
    std::condition_variable changed_;
    RefusalCounter counter_;
    std::deque<std::pair<GuardClock::time_point, int>> held_;  // in the order they fall due
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace nodulex
