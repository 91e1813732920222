// The fake daemon of the gateway's tests: a view port on 127.0.0.1 in the test's own process,
// with result files as the daemon writes them.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "common/wire.h"

namespace nodulex::gateway_test {

inline constexpr int kDaemonWaitMs = 10000;  // how long the fake daemon waits for the gateway

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/nodulex-cgi-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(File(name), std::ios::binary) << text;
    }
    // Names in the directory that start with `prefix`.
    std::vector<std::string> Named(const std::string& prefix) const {
        std::vector<std::string> names;
        const std::string listing = File(".listing");
        std::system(("ls -A '" + path + "' > '" + listing + "'").c_str());
        std::ifstream in(listing);
        for (std::string name; std::getline(in, name);) {
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
            }
        }
        unlink(listing.c_str());
        return names;
    }
};

// How a fake daemon answers "See" on the connection, which it closes; `stop` is set when the
// test ends.
using SeeAnswer = std::function<void(int connection, const std::atomic<bool>& stop)>;

// A daemon's view port for a fixed number of connections: records each command block, answers
// "See" with `report` (nothing when it is empty) or as `answer` says, and closes every other
// request at once.
class FakeDaemon {
  public:
    explicit FakeDaemon(std::string report, int connections = 1, bool lowPort = false)
        : FakeDaemon(SeeAnswer(), connections, lowPort) {
        files_.Write("report", report);
        answer_ = [this](int connection, const std::atomic<bool>&) {
            SendFile(connection, files_.File("report"));  // nothing for an empty report
        };
        worker_ = std::thread([this, connections] { Serve(connections); });
    }
    FakeDaemon(SeeAnswer answer, int connections, bool lowPort = false)
        : answer_(std::move(answer)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A port of five digits below 34464 leaves room for a six-digit text and for the same
        // port plus 65536 as a five-digit text.
        const int first = lowPort ? 20000 + getpid() % 10000 : 0;
        for (int port = first; port < first + 4000; ++port) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                break;
            }
        }
        listen(listener_, 4);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        if (answer_) {
            worker_ = std::thread([this, connections] { Serve(connections); });
        }
    }
    ~FakeDaemon() {
        stop_ = true;
        worker_.join();
        close(listener_);
    }
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    uint16_t port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    // The command blocks received so far, each as 20 bytes.
    std::vector<std::string> Blocks() {
        std::lock_guard lock(mutex_);
        return blocks_;
    }

  private:
    void Serve(int connections) {
        for (int served = 0; served < connections;) {
            pollfd entry{listener_, POLLIN, 0};
            if (stop_ || poll(&entry, 1, 50) <= 0) {
                if (stop_) {
                    return;
                }
                continue;
            }
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            ++served;
            std::string block(kCommandBlockSize, '\0');
            std::size_t have = 0;
            SocketByteSource source(connection);
            while (have < block.size() && source.WaitReadable(kDaemonWaitMs) > 0) {
                const long got = source.Read(reinterpret_cast<uint8_t*>(block.data()) + have,
                                             block.size() - have);
                if (got <= 0) {
                    break;
                }
                have += static_cast<std::size_t>(got);
            }
            {
                std::lock_guard lock(mutex_);
                blocks_.push_back(block);
            }
            if (block.rfind(kCommandSee, 0) == 0) {
                answer_(connection, stop_);  // closes the connection
            } else {
                close(connection);
            }
        }
    }

    SeeAnswer answer_;
    TempDir files_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> blocks_;
    std::thread worker_;
};

inline std::string Block(const std::string& word, const std::string& password) {
    std::string block = word + password;
    block.resize(kCommandBlockSize, '\0');
    return block;
}

// A row line as the daemon writes it.
inline std::string Row(const std::string& ip, const std::string& mac, const std::string& netbios,
                       const std::string& host) {
    char line[256];
    std::snprintf(line, sizeof line, "%-15s %-14s %-16s %s\r\n", ip.c_str(), mac.c_str(),
                  netbios.c_str(), host.c_str());
    return line;
}

inline const std::string kTitle = "Nodulex 2.8.0 22/12/2026 10:00:00";
inline const std::string kColumnHeader =
    "IP address       MAC address   NetBIOS name     Host name\r\n";
inline const std::string kSeparator =
    "------------    ------------                    ------------\r\n";

inline const std::string kEmptyResult = kTitle + "\r\nNetwork(s) -\r\n" + kColumnHeader;

// True once the gateway has closed its end of the connection.
inline bool PeerClosed(int connection) {
    char byte = 0;
    const ssize_t got = recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Waits a little for the fake daemon to notice what the gateway did; true once `flag` is set.
inline bool Eventually(const std::atomic<bool>& flag) {
    for (int i = 0; i < 200 && !flag; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return flag;
}

// A "See" answer that streams a well-formed result of `chunks` full chunks of rows, `interval`
// apart, then its last chunk. `hungUp` tells whether the gateway closed the connection before
// the stream was complete.
inline SeeAnswer StreamRows(int chunks, std::chrono::milliseconds interval,
                            std::atomic<bool>& hungUp) {
    return [chunks, interval, &hungUp](int connection, const std::atomic<bool>& stop) {
        const std::string row = Row("10.77.0.10", "0000-0c4d-000a", "", "pc010");
        std::size_t at = 0;
        const auto next = [&] {
            const char c = at < kEmptyResult.size() ? kEmptyResult[at]
                                                    : row[(at - kEmptyResult.size()) % row.size()];
            ++at;
            return c;
        };
        uint8_t chunk[1 + kChunkDataSize];
        for (int sent = 0; sent <= chunks && !stop; ++sent) {
            pollfd entry{connection, POLLIN, 0};
            if (sent > 0 && interval.count() > 0) {
                poll(&entry, 1, static_cast<int>(interval.count()));  // ends early on a close
            }
            if (PeerClosed(connection)) {
                hungUp = true;
                break;
            }
            chunk[0] = sent < chunks ? kChunkMore : kChunkLast;
            for (std::size_t i = 1; i < sizeof chunk; ++i) {
                chunk[i] = static_cast<uint8_t>(next());
            }
            if (send(connection, chunk, sizeof chunk, MSG_NOSIGNAL) !=
                static_cast<ssize_t>(sizeof chunk)) {
                hungUp = true;
                break;
            }
        }
        close(connection);
    };
}

}  // namespace nodulex::gateway_test
