// The one protocol between the daemon and its clients: a 20-byte command block per connection,
// then at most one file, cut into chunks of a flag byte and up to 512 data bytes.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/limits.h"

namespace nodulex {

inline constexpr char kCommandGet[] = "Get";  // configuration port: fetch the settings
inline constexpr char kCommandPut[] = "Put";  // configuration port: replace the settings
inline constexpr char kCommandRun[] = "Run";  // view port: start a scan
inline constexpr char kCommandSee[] = "See";  // view port: fetch the newest result

inline constexpr uint8_t kChunkMore = 1;  // flag of every chunk but the last
inline constexpr uint8_t kChunkLast = 0;  // flag of the last chunk

using CommandBlock = std::array<uint8_t, kCommandBlockSize>;

// The command word, then the password (cut to 16 characters), then zero bytes.
CommandBlock BuildCommandBlock(std::string_view word, std::string_view password);

// True when the block carries `word` and exactly `password` followed by its terminating zero;
// bytes after the terminator are not looked at. The password comparison takes the same time
// whatever the received bytes are. A password longer than 16 characters never matches, and
// neither does an empty one: a command without a password is closed, not open to everyone.
bool AcceptCommandBlock(const CommandBlock& block, std::string_view word,
                        std::string_view password);

// Sends the block with one send. Returns false when it could not be sent whole.
bool SendCommandBlock(int connection, const CommandBlock& block);

// Reads the client's block into a zero-filled block until its 20 bytes are in, however many
// segments they come in, or the client ends its sending; bytes after the block stay unread.
// std::nullopt when the block is not in within `timeoutMs` in all, nothing came before the
// client closed, or on error.
std::optional<CommandBlock> ReceiveCommandBlock(int connection, int timeoutMs);

// Where a chunk stream's bytes come from; the socket one in practice, others in tests.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // > 0 when data (or the end) can be read, 0 when `timeoutMs` passed, < 0 on error.
    virtual int WaitReadable(int timeoutMs) = 0;
    // > 0 bytes read, 0 at the end of the stream, < 0 on error.
    virtual long Read(uint8_t* buffer, std::size_t length) = 0;
};

class SocketByteSource : public ByteSource {
  public:
    explicit SocketByteSource(int connection) : connection_(connection) {}
    int WaitReadable(int timeoutMs) override;
    long Read(uint8_t* buffer, std::size_t length) override;

  private:
    int connection_;
};

// How a receive ended.
enum class ReceiveEnd {
    kComplete,      // the last chunk arrived with at least one byte
    kBroken,        // the stream broke off, stalled, was malformed, or its bytes were refused
    kPastDeadline,  // not complete within `deadline`
    kTooLarge,      // more than `maxBytes` data bytes
};

struct ReceiveOptions {
    // The receiver pauses before each chunk; one client reads without the pause.
    bool pauseBeforeChunk = true;
    int waitMs = kChunkWaitMs;
    // Create the target only when no file or link of that name exists.
    bool exclusive = false;
    // Refuse a symbolic link at the target's name rather than write the file it names; a file of
    // that name is still replaced.
    bool noFollow = false;
    // Limits for a sender that is not trusted to stop: the whole stream must be in within
    // `deadline` of the start, and may carry at most `maxBytes` data bytes. None by default, as
    // the clients receive from the daemon.
    std::optional<std::chrono::milliseconds> deadline{};
    std::optional<std::size_t> maxBytes{};
    // When given, told how the stream ended; left as it is when none was read (ReceiveFile
    // could not create its file).
    ReceiveEnd* end = nullptr;
};

struct SendOptions {
    // Send nothing when the name is a symbolic link, rather than the file it names.
    bool noFollow = false;
};

// Reads one whole chunk stream and hands each chunk's data bytes to `sink` (which may refuse
// them by returning false). Returns true when the last chunk arrived with at least one byte. A
// stream that passes a limit of `options` fails as soon as it does: the deadline cuts every
// wait short, and a chunk that would bring the data past `maxBytes` is not handed on.
bool ReceiveChunkStream(ByteSource& source,
                        const std::function<bool(std::span<const uint8_t>)>& sink,
                        const ReceiveOptions& options = {});

// Sends the named file as a chunk stream and closes the connection, whatever happens. An empty
// or unreadable file sends nothing. Stops at the first send that fails, so a receiver never gets
// a stream with a hole in it.
void SendFile(int connection, const std::string& fileName, const SendOptions& options = {});

// Sends `bytes` as a chunk stream (nothing for none), without closing the connection. False at
// the first send that fails.
bool SendChunkStream(int connection, std::span<const uint8_t> bytes);

// Receives a chunk stream into the named file and closes the connection, whatever happens.
// On failure the file is deleted.
bool ReceiveFile(int connection, const std::string& fileName, const ReceiveOptions& options = {});

}  // namespace nodulex
