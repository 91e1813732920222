#include "common/wire.h"

#include "common/readiness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace nodulex {

namespace {

constexpr std::size_t kPasswordField = kCommandBlockSize - kCommandWordLength;  // 17 bytes
constexpr std::size_t kChunkSize = 1 + kChunkDataSize;                          // 513 bytes

// Sends all of `data`; MSG_NOSIGNAL keeps a peer that went away from ending the process.
bool SendAll(int connection, const uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = send(connection, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The waits of one stream: each at most `waitMs`, and none beyond the stream's deadline.
class StreamWaits {
  public:
    explicit StreamWaits(const ReceiveOptions& options) : waitMs_(options.waitMs) {
        if (options.deadline) {
            deadline_ = std::chrono::steady_clock::now() + *options.deadline;
        }
    }
    // The next wait in milliseconds; 0 once the deadline has passed.
    int Next() const {
        if (!deadline_) {
            return waitMs_;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            *deadline_ - std::chrono::steady_clock::now());
        return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), waitMs_));
    }
    bool PastDeadline() const {
        return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
    }

  private:
    int waitMs_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Reads up to `length` bytes, waiting for each piece as `waits` allows. Returns the count read;
// fewer than `length` when the stream ended, a wait ran out, or an error occurred.
std::size_t ReadUpTo(ByteSource& source, uint8_t* buffer, std::size_t length,
                     const StreamWaits& waits) {
    std::size_t have = 0;
    while (have < length) {
        const int wait = waits.Next();
        if (wait <= 0 || source.WaitReadable(wait) <= 0) {
            break;
        }
        const long got = source.Read(buffer + have, length - have);
        if (got <= 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    return have;
}

// ReceiveChunkStream, telling how it ended.
ReceiveEnd ReceiveStream(ByteSource& source,
                         const std::function<bool(std::span<const uint8_t>)>& sink,
                         const ReceiveOptions& options) {
    const StreamWaits waits(options);
    // A stream that fails once its deadline is over was cut off by it, whatever the last wait
    // saw.
    const auto failed = [&] {
        return waits.PastDeadline() ? ReceiveEnd::kPastDeadline : ReceiveEnd::kBroken;
    };
    uint8_t data[kChunkDataSize];
    std::size_t total = 0;
    for (;;) {
        const int wait = waits.Next();
        if (wait <= 0 || source.WaitReadable(wait) <= 0) {
            return failed();
        }
        if (options.pauseBeforeChunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kChunkPauseMs));
        }
        uint8_t flag = 0;
        if (ReadUpTo(source, &flag, 1, waits) != 1) {
            return failed();
        }
        const std::size_t got = ReadUpTo(source, data, kChunkDataSize, waits);
        // Only the two defined flags make a stream; anything else is not one of ours.
        const bool last = flag == kChunkLast;
        if (!(last ? got > 0 : flag == kChunkMore && got == kChunkDataSize)) {
            return failed();
        }
        total += got;
        if (options.maxBytes && total > *options.maxBytes) {
            return ReceiveEnd::kTooLarge;
        }
        if (!sink({data, got})) {
            return ReceiveEnd::kBroken;
        }
        if (last) {
            return ReceiveEnd::kComplete;
        }
    }
}

// One chunk whose `length` data bytes are already in place behind its flag byte; the flag comes
// from `remaining`, the bytes of the stream still to go, this chunk's included. Sent whole.
bool SendChunk(int connection, uint8_t (&chunk)[kChunkSize], std::size_t length,
               std::size_t remaining) {
    chunk[0] = remaining > kChunkDataSize ? kChunkMore : kChunkLast;
    return SendAll(connection, chunk, length + 1);
}

}  // namespace

CommandBlock BuildCommandBlock(std::string_view word, std::string_view password) {
    CommandBlock block{};
    std::copy_n(word.begin(), std::min(word.size(), kCommandWordLength), block.begin());
    password = password.substr(0, std::min(password.find('\0'), kMaxPassword));
    std::copy(password.begin(), password.end(), block.begin() + kCommandWordLength);
    return block;
}

bool AcceptCommandBlock(const CommandBlock& block, std::string_view word,
                        std::string_view password) {
    if (word.size() != kCommandWordLength || password.empty() || password.size() > kMaxPassword ||
        std::memcmp(block.data(), word.data(), kCommandWordLength) != 0) {
        return false;
    }
    // Every position of the password field is visited, so the time taken does not tell how
    // many leading characters were right.
    uint8_t expected[kPasswordField] = {};
    std::copy(password.begin(), password.end(), expected);
    unsigned difference = 0;
    for (std::size_t i = 0; i < kPasswordField; ++i) {
        const unsigned inPassword = i <= password.size() ? 0xffu : 0u;
        difference |= (block[kCommandWordLength + i] ^ expected[i]) & inPassword;
    }
    return difference == 0;
}

bool SendCommandBlock(int connection, const CommandBlock& block) {
    const ssize_t sent = send(connection, block.data(), block.size(), MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(block.size());
}

std::optional<CommandBlock> ReceiveCommandBlock(int connection, int timeoutMs) {
    // A block may come in several segments; all of them count against the one time limit, so
    // a client that trickles its bytes holds the port no longer than a silent one.
    SocketByteSource source(connection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    CommandBlock block{};
    std::size_t have = 0;
    while (have < block.size()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || source.WaitReadable(static_cast<int>(left.count())) <= 0) {
            return std::nullopt;  // not whole within the limit: refused
        }
        const long got = source.Read(block.data() + have, block.size() - have);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;  // the client has sent all it will: what came is the block, zero-filled
        }
        have += static_cast<std::size_t>(got);
    }
    if (have == 0) {
        return std::nullopt;
    }
    return block;
}

int SocketByteSource::WaitReadable(int timeoutMs) {
    return nodulex::WaitReadable(connection_, timeoutMs);
}

long SocketByteSource::Read(uint8_t* buffer, std::size_t length) {
    for (;;) {
        const ssize_t got = recv(connection_, buffer, length, 0);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

bool ReceiveChunkStream(ByteSource& source,
                        const std::function<bool(std::span<const uint8_t>)>& sink,
                        const ReceiveOptions& options) {
    const ReceiveEnd end = ReceiveStream(source, sink, options);
    if (options.end != nullptr) {
        *options.end = end;
    }
    return end == ReceiveEnd::kComplete;
}

void SendFile(int connection, const std::string& fileName, const SendOptions& options) {
    // O_NONBLOCK: a FIFO of that name opens at once (and is then not sent) instead of holding
    // the sender until someone writes to it; reads of a regular file do not heed the flag.
    const int file = open(fileName.c_str(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.noFollow ? O_NOFOLLOW : 0));
    struct stat status {};
    if (file >= 0 && fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        auto remaining = static_cast<std::size_t>(status.st_size);
        uint8_t chunk[kChunkSize];
        bool ok = true;
        while (ok && remaining > 0) {
            const std::size_t length = std::min(remaining, kChunkDataSize);
            // A file that shrank under us ends the stream early, and the receiver fails.
            ok = read(file, chunk + 1, length) == static_cast<ssize_t>(length) &&
                 SendChunk(connection, chunk, length, remaining);
            remaining -= length;
        }
    }
    if (file >= 0) {
        close(file);
    }
    close(connection);
}

bool SendChunkStream(int connection, std::span<const uint8_t> bytes) {
    uint8_t chunk[kChunkSize];
    while (!bytes.empty()) {
        const std::size_t length = std::min(bytes.size(), kChunkDataSize);
        std::copy_n(bytes.begin(), length, chunk + 1);
        if (!SendChunk(connection, chunk, length, bytes.size())) {
            return false;
        }
        bytes = bytes.subspan(length);
    }
    return true;
}

bool ReceiveFile(int connection, const std::string& fileName, const ReceiveOptions& options) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC |
                      (options.exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC) |
                      (options.noFollow ? O_NOFOLLOW : 0);
    const int file = open(fileName.c_str(), flags, 0644);
    if (file < 0) {
        close(connection);
        return false;
    }
    SocketByteSource source(connection);
    const bool ok = ReceiveChunkStream(
        source,
        [file](std::span<const uint8_t> bytes) {
            return write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        },
        options);
    close(connection);
    const bool closed = close(file) == 0;
    if (!ok || !closed) {
        unlink(fileName.c_str());
        return false;
    }
    return true;
}

}  // namespace nodulex
