// The gateway's dealings with the daemon: finding it, asking it for a scan and fetching its
// newest result. The socket implementation is the real one; tests and fuzzers may put another
// in its place.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nodulex {

// Whatever listens at the address the form names is a stranger to the gateway: these bound
// what one request may spend on it, so that a peer that is silent, slow or never stops cannot
// keep the request, its disk or its page growing after the browser has gone.
inline constexpr int kDaemonConnectLimitMs = 5000;         // to open one connection
inline constexpr int kDaemonConversationLimitMs = 30'000;  // "Run" and "See" together
// The result file: a full host table takes about 230 KB.
inline constexpr std::size_t kMaxResultFileBytes = 1 << 20;

struct ConversationLimits {
    int connectMs = kDaemonConnectLimitMs;
    int totalMs = kDaemonConversationLimitMs;
    std::size_t maxResultBytes = kMaxResultFileBytes;
};

enum class FetchOutcome {
    Received,       // the result file is in place
    ConnectFailed,  // "Error in connect."
    ReceiveFailed,  // "Error receive."; no file is left behind
};

class DaemonLink {
  public:
    virtual ~DaemonLink() = default;
    // The address of a dotted address or host name; std::nullopt when it cannot be resolved.
    virtual std::optional<sockaddr_in> Resolve(const std::string& host) = 0;
    // Sends "Run" with the password and closes; no reply is read. False when the connection
    // could not be opened.
    virtual bool SendRun(const sockaddr_in& server, std::string_view password) = 0;
    // Sends "See" with the password and receives the result file into `fileName`.
    virtual FetchOutcome FetchResultFile(const sockaddr_in& server, std::string_view password,
                                         const std::string& fileName) = 0;
};

// The time left of one request's conversation with the daemon; the clock starts with the first
// connection.
class ConversationClock {
  public:
    explicit ConversationClock(int totalMs) : totalMs_(totalMs) {}
    void Start();
    // Milliseconds left, never below 0; the whole limit before Start.
    int RemainingMs() const;

  private:
    using Clock = std::chrono::steady_clock;
    int totalMs_;
    std::optional<Clock::time_point> end_;
};

class SocketDaemonLink final : public DaemonLink {
  public:
    explicit SocketDaemonLink(const ConversationLimits& limits = {})
        : limits_(limits), clock_(limits.totalMs) {}
    std::optional<sockaddr_in> Resolve(const std::string& host) override;
    bool SendRun(const sockaddr_in& server, std::string_view password) override;
    FetchOutcome FetchResultFile(const sockaddr_in& server, std::string_view password,
                                 const std::string& fileName) override;

  private:
    // A TCP connection to the daemon within the connect limit and the time left, or -1.
    int Connect(const sockaddr_in& server);

    ConversationLimits limits_;
    ConversationClock clock_;
};

// A TCP connection to `server`, given up after `timeoutMs`; -1 when it cannot be opened.
int ConnectToDaemon(const sockaddr_in& server, int timeoutMs);

}  // namespace nodulex
