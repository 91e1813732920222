// "See": fetches the daemon's newest result file into the request's temporary file.
#include <unistd.h>

#include <algorithm>

#include "common/wire.h"
#include "gateway/daemon_link.h"
#include "gateway/temporary_file.h"

namespace nodulex {
namespace {

// The connection's bytes, with every wait cut to the time the conversation has left.
class BoundedSource final : public ByteSource {
  public:
    BoundedSource(int connection, const ConversationClock& clock)
        : socket_(connection), clock_(clock) {}
    int WaitReadable(int timeoutMs) override {
        const int left = clock_.RemainingMs();
        return left > 0 ? socket_.WaitReadable(std::min(timeoutMs, left)) : 0;
    }
    long Read(uint8_t* buffer, std::size_t length) override { return socket_.Read(buffer, length); }

  private:
    SocketByteSource socket_;
    const ConversationClock& clock_;
};

// Receives the chunk stream into the new temporary file; a stream that runs out of time or
// grows beyond the limit fails, and the file goes.
bool ReceiveResultFile(int connection, const std::string& fileName, const ConversationClock& clock,
                       std::size_t maxBytes) {
    const int file = CreateTemporaryFile(fileName);
    if (file < 0) {
        return false;
    }
    BoundedSource source(connection, clock);
    std::size_t received = 0;
    // One page per process and nobody waiting behind it: no pause between chunks.
    const bool ok = ReceiveChunkStream(source,
                                       [file, maxBytes, &received](std::span<const uint8_t> bytes) {
                                           received += bytes.size();
                                           return received <= maxBytes &&
                                                  write(file, bytes.data(), bytes.size()) ==
                                                      static_cast<ssize_t>(bytes.size());
                                       },
                                       {.pauseBeforeChunk = false});
    const bool closed = close(file) == 0;
    if (!ok || !closed) {
        RemoveTemporaryFile(fileName);
        return false;
    }
    return true;
}

}  // namespace

FetchOutcome SocketDaemonLink::FetchResultFile(const sockaddr_in& server, std::string_view password,
                                               const std::string& fileName) {
    const int connection = Connect(server);
    if (connection < 0) {
        return FetchOutcome::ConnectFailed;
    }
    const bool received = SendCommandBlock(connection, BuildCommandBlock(kCommandSee, password)) &&
                          ReceiveResultFile(connection, fileName, clock_, limits_.maxResultBytes);
    close(connection);
    return received ? FetchOutcome::Received : FetchOutcome::ReceiveFailed;
}

}  // namespace nodulex
