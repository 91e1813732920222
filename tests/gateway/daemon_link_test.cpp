// The socket link's bounds on a daemon that does not behave, with limits short enough for a
// test; nx_view_cgi_test.cpp runs the program with its own.
#include "gateway/daemon_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "tests/gateway/fake_daemon.h"

namespace nodulex {
namespace {

using namespace gateway_test;
using Clock = std::chrono::steady_clock;

constexpr int kHandshakeProbeMs = 500;  // a handshake on loopback takes well under this

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// A listener that never accepts, with its queue full: the kernel drops every further handshake,
// as a host that does not answer would.
class FullListener {
  public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 8 && !full_; ++i) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            held_.push_back(client);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd entry{client, POLLOUT, 0};
            full_ = poll(&entry, 1, kHandshakeProbeMs) == 0;
        }
    }
    ~FullListener() {
        for (const int client : held_) {
            close(client);
        }
        close(listener_);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool full() const { return full_; }
    uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> held_;
};

long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(SocketDaemonLink, ConnectionThatIsNotAnsweredEndsAtTheConnectLimit) {
    FullListener silent;
    ASSERT_TRUE(silent.full()) << "every handshake was answered";
    TempDir dir;
    SocketDaemonLink link({.connectMs = 300});
    const auto start = Clock::now();
    EXPECT_FALSE(link.SendRun(Loopback(silent.port()), "r"));
    EXPECT_EQ(link.FetchResultFile(Loopback(silent.port()), "v", dir.File("result")),
              FetchOutcome::ConnectFailed);
    // The kernel alone would keep trying for two minutes.
    EXPECT_LT(MillisecondsSince(start), 10 * 300);
    EXPECT_EQ(dir.Named("result"), std::vector<std::string>{});
}

TEST(SocketDaemonLink, RunAndSeeShareOneConversationLimit) {
    // A chunk every 200 ms, well within the wait for data, for 8 seconds.
    std::atomic<bool> hungUp{false};
    FakeDaemon daemon(StreamRows(40, std::chrono::milliseconds(200), hungUp), 3);
    TempDir dir;
    SocketDaemonLink link({.totalMs = 1000});
    EXPECT_TRUE(link.SendRun(Loopback(daemon.port()), "r"));
    EXPECT_EQ(link.FetchResultFile(Loopback(daemon.port()), "v", dir.File("result")),
              FetchOutcome::ReceiveFailed);
    EXPECT_TRUE(Eventually(hungUp));
    EXPECT_EQ(dir.Named("result"), std::vector<std::string>{});
    // The time is used up: no further connection is opened.
    EXPECT_FALSE(link.SendRun(Loopback(daemon.port()), "r"));
    EXPECT_EQ(daemon.Blocks(), (std::vector<std::string>{Block("Run", "r"), Block("See", "v")}));
}

TEST(SocketDaemonLink, ResultFileUpToTheByteLimitIsReceivedAndOwnerOnly) {
    constexpr std::size_t kLimit = 4096;
    TempDir dir;
    const std::string atLimit(kLimit, 'x');
    FakeDaemon whole(atLimit);
    SocketDaemonLink link({.maxResultBytes = kLimit});
    ASSERT_EQ(link.FetchResultFile(Loopback(whole.port()), "v", dir.File("result")),
              FetchOutcome::Received);
    struct stat status {};
    ASSERT_EQ(stat(dir.File("result").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, static_cast<off_t>(kLimit));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    unlink(dir.File("result").c_str());

    FakeDaemon oneMore(atLimit + "x");
    EXPECT_EQ(link.FetchResultFile(Loopback(oneMore.port()), "v", dir.File("result")),
              FetchOutcome::ReceiveFailed);
    EXPECT_EQ(dir.Named("result"), std::vector<std::string>{});
}

}  // namespace
}  // namespace nodulex
