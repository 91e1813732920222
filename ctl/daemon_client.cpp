/*
 * Carries out one request per TCP connection and sorts the ways it can end into an Outcome. Fetch
 * and Send both connect, send the command block and leave closing the socket to Connection; Fetch
 * then collects the chunk stream, while Send writes the file and waits for the daemon to close.
 * Connect works non-blocking to bound the attempt and then hands over a blocking socket.
 * WatchedSource records how the reading went, which Fetch consults only when the stream did not
 * come whole. Nothing is printed here: the reason travels in `detail`.
 */
#include "ctl/daemon_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/readiness.h"
#include "common/wire.h"

namespace nodulex::ctl {

namespace {

constexpr int kMillisecondsPerSecond = 1000;

// A socket closed at the end of the scope.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    // The -1 of a failed Connect is held as well, and closes nothing.
    ~Connection() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // A copy would close the same descriptor a second time, when it may already belong to
    // something else.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Rounds up, so that a limit below one second does not read as "0 s": 1500 gives (1500 + 999) /
// 1000 = 2.
std::string Seconds(int milliseconds) {
    return std::to_string((milliseconds + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond) +
           " s";
}

// Waits at most `timeoutMs` in all for `events` on `fd`, across signals.
int WaitFor(int fd, short events, int timeoutMs) {
    // The deadline is fixed once, so signals cannot stretch the wait: interrupted 3 s into a limit
    // of 10 s, the next poll gets the remaining 7 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Rounded up, so that a remainder under a millisecond does not become a zero wait before
        // the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, events, 0};
        // Past the deadline `left` can be negative, which poll would take as no limit at all; 0
        // makes it look once and return.
        const int ready = poll(&entry, 1, std::max(0, static_cast<int>(left.count())));
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
    }
}

// A connected, blocking socket, or -1 with `detail` set.
int Connect(const Server& server, std::string& detail) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        detail = std::strerror(errno);
        return -1;
    }
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server.address), sizeof server.address) !=
        0) {
        error = errno;
        if (error == EINPROGRESS) {
            // The attempt goes on in the background, and the socket turns writable once it has
            // succeeded or failed.
            const int ready = WaitFor(fd, POLLOUT, server.timeoutMs);
            socklen_t length = sizeof error;
            if (ready == 0) {
                detail = "no connection within " + Seconds(server.timeoutMs);
                close(fd);
                return -1;
            }
            error = ready < 0 ? errno : 0;
            // Writable alone does not mean connected: SO_ERROR yields the result of the attempt, 0
            // or an error such as ECONNREFUSED.
            if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
    }
    if (error != 0) {
        detail = std::strerror(error);
        close(fd);
        return -1;
    }
    // From here on blocking, each send bounded by the time limit.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The second field is in microseconds, so the leftover milliseconds are multiplied by 1000:
    // 2500 ms gives 2 s and 500000 microseconds.
    timeval limit{server.timeoutMs / kMillisecondsPerSecond,
                  (server.timeoutMs % kMillisecondsPerSecond) * kMillisecondsPerSecond};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

// The connection's byte source, noting how a stream that did not come whole ended.
class WatchedSource : public ByteSource {
  public:
    explicit WatchedSource(int fd) : socket_(fd) {}
    int WaitReadable(int timeoutMs) override {
        const int ready = socket_.WaitReadable(timeoutMs);
        // Stays set once a wait has run out, whatever a later wait returns.
        timedOut_ = timedOut_ || ready == 0;
        return ready;
    }
    long Read(uint8_t* buffer, std::size_t length) override {
        const long got = socket_.Read(buffer, length);
        if (got > 0) {
            received_ = true;
        } else if (got < 0) {
            // Kept at once, before a later call can overwrite errno. A `got` of 0, the end of the
            // connection, changes no field.
            error_ = errno;
        }
        return got;
    }
    bool received() const { return received_; }
    bool timedOut() const { return timedOut_; }
    int error() const { return error_; }

  private:
    SocketByteSource socket_;
    bool received_ = false;
    bool timedOut_ = false;
    int error_ = 0;
};

Exchange Failed(Outcome outcome, std::string detail) {
    return {outcome, std::string(), std::move(detail)};
}

}  // namespace

std::string Describe(const Server& server) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &server.address.sin_addr, text, sizeof text);
    return std::string(text) + " port " + std::to_string(ntohs(server.address.sin_port));
}

Exchange Fetch(const Server& server, std::string_view word, std::string_view password) {
    std::string detail;
    const Connection connection(Connect(server, detail));
    if (connection.fd() < 0) {
        return Failed(Outcome::NoConnection, detail);
    }
    if (!SendCommandBlock(connection.fd(), BuildCommandBlock(word, password))) {
        return Failed(Outcome::NoAnswer, std::strerror(errno));
    }
    WatchedSource source(connection.fd());
    std::string file;
    bool tooLong = false;
    const bool whole = ReceiveChunkStream(source,
                                          [&](std::span<const uint8_t> bytes) {
                                              // Noted outside the callback, because otherwise an
                                              // answer refused for its length would look like one
                                              // that broke off.
                                              tooLong =
                                                  file.size() + bytes.size() > kMaxAnswerBytes;
                                              file.append(bytes.begin(), bytes.end());
                                              return !tooLong;
                                          },
                                          {.pauseBeforeChunk = false, .waitMs = server.timeoutMs});
    if (whole) {
        return {Outcome::Done, std::move(file), std::string()};
    }
    // The order of these tests matters. Too long comes first, since bytes were received then too.
    // With nothing received, a wait that ran out means TimedOut and a close NoAnswer; after some
    // bytes, it is still TimedOut, and what remains is Broken.
    if (tooLong) {
        return Failed(Outcome::Broken,
                      "the answer is longer than " + std::to_string(kMaxAnswerBytes) + " bytes");
    }
    if (!source.received()) {
        if (source.timedOut()) {
            return Failed(Outcome::TimedOut, "no answer within " + Seconds(server.timeoutMs));
        }
        return Failed(Outcome::NoAnswer, "the daemon closed the connection without answering");
    }
    if (source.timedOut()) {
        return Failed(Outcome::TimedOut,
                      "the answer stopped for " + Seconds(server.timeoutMs) + " before its end");
    }
    return Failed(Outcome::Broken,
                  source.error() != 0
                      ? std::string("the answer broke off: ") + std::strerror(source.error())
                      : "the answer broke off or is no file stream");
}

Exchange Send(const Server& server, std::string_view word, std::string_view password,
              std::span<const uint8_t> file) {
    std::string detail;
    const Connection connection(Connect(server, detail));
    if (connection.fd() < 0) {
        return Failed(Outcome::NoConnection, detail);
    }
    if (!SendCommandBlock(connection.fd(), BuildCommandBlock(word, password)) ||
        !SendChunkStream(connection.fd(), file)) {
        // Connect has set SO_SNDTIMEO, so on this blocking socket EAGAIN means that a send ran out
        // of time, not that it should be tried again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Failed(Outcome::TimedOut,
                          "the daemon took nothing for " + Seconds(server.timeoutMs));
        }
        // The daemon closes a refused connection at once; what it had not read is then lost.
        return Failed(Outcome::NoAnswer, std::string("the daemon closed the connection (") +
                                             std::strerror(errno) + ")");
    }
    // The daemon takes a file's last chunk as whole when the sender closes; then it closes too,
    // which tells that it has read everything.
    shutdown(connection.fd(), SHUT_WR);
    uint8_t ignored[kChunkDataSize];
    std::size_t drained = 0;
    // Ends when the daemon closes, a wait runs out or kMaxAnswerBytes have been discarded. The
    // byte limit is needed because each wait starts its time anew, so a peer that kept sending
    // could hold the program here. Whichever ends it, the outcome is Done.
    while (drained < kMaxAnswerBytes && WaitReadable(connection.fd(), server.timeoutMs) > 0) {
        const ssize_t got = recv(connection.fd(), ignored, sizeof ignored, 0);
        if (got <= 0) {
            break;
        }
        drained += static_cast<std::size_t>(got);
    }
    return {Outcome::Done, std::string(), std::string()};
}

}  // namespace nodulex::ctl
