// The chunk-stream receiver, fed through a byte source. Input: one control byte, then the
// stream as the peer sent it. The control byte's low six bits give the size of the pieces the
// source hands out (as a socket delivers a stream in pieces), its top two bits how the stream
// ends: the peer closing, a wait running out, or an error in the wait or in the read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "common/wire.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

constexpr int kWaitMs = 1;             // never waited for: the source answers at once
constexpr std::size_t kPieceStep = 9;  // piece sizes 1, 10, ..., 568: below, at and above 512
constexpr uint8_t kPieceBits = 0x3f;
constexpr unsigned kEndShift = 6;
constexpr std::size_t kRefuseNone = std::numeric_limits<std::size_t>::max();

enum class StreamEnd { Closed, WaitTimesOut, WaitFails, ReadFails };

// Serves the bytes in pieces of at most `pieceSize`; readable at once while bytes remain.
class PieceSource final : public ByteSource {
  public:
    PieceSource(std::span<const uint8_t> bytes, std::size_t pieceSize, StreamEnd end)
        : bytes_(bytes), pieceSize_(pieceSize), end_(end) {}

    int WaitReadable(int /*timeoutMs*/) override {
        if (remaining() > 0) {
            return 1;
        }
        switch (end_) {
            case StreamEnd::WaitTimesOut:
                return 0;
            case StreamEnd::WaitFails:
                return -1;
            case StreamEnd::Closed:
            case StreamEnd::ReadFails:
                break;
        }
        return 1;  // the end of a stream reads as readable, as poll reports a closed socket
    }

    long Read(uint8_t* buffer, std::size_t length) override {
        NODULEX_FUZZ_CHECK(length > 0);
        if (remaining() == 0) {
            return end_ == StreamEnd::ReadFails ? -1 : 0;
        }
        const std::size_t count = std::min({length, pieceSize_, remaining()});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), count, buffer);
        at_ += count;
        return static_cast<long>(count);
    }

    std::size_t consumed() const { return at_; }

  private:
    std::size_t remaining() const { return bytes_.size() - at_; }

    std::span<const uint8_t> bytes_;
    std::size_t pieceSize_;
    StreamEnd end_;
    std::size_t at_ = 0;
};

struct Received {
    bool ok = false;
    ReceiveEnd end = ReceiveEnd::kBroken;
    std::vector<std::vector<uint8_t>> chunks;  // every chunk's data the sink was offered
    std::size_t consumed = 0;

    std::size_t DataSize() const {
        std::size_t total = 0;
        for (const auto& chunk : chunks) {
            total += chunk.size();
        }
        return total;
    }
};

// Receives the stream with a sink that takes every chunk but the `refused`-th (counted from 0),
// with a size cap when one is given.
Received Receive(std::span<const uint8_t> stream, std::size_t pieceSize, StreamEnd end,
                 std::size_t refused, std::optional<std::size_t> maxBytes = std::nullopt) {
    PieceSource source(stream, pieceSize, end);
    Received received;
    received.ok = ReceiveChunkStream(
        source,
        [&received, refused](std::span<const uint8_t> data) {
            received.chunks.emplace_back(data.begin(), data.end());
            return received.chunks.size() - 1 != refused;
        },
        {.pauseBeforeChunk = false, .waitMs = kWaitMs, .maxBytes = maxBytes, .end = &received.end});
    received.consumed = source.consumed();
    return received;
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    if (size == 0) {
        return 0;
    }
    const std::size_t pieceSize = 1 + (data[0] & kPieceBits) * kPieceStep;
    const auto end = static_cast<StreamEnd>(data[0] >> kEndShift);
    const std::span<const uint8_t> stream(data + 1, size - 1);

    const Received all = Receive(stream, pieceSize, end, kRefuseNone);
    NODULEX_FUZZ_CHECK(all.consumed <= stream.size());
    NODULEX_FUZZ_CHECK(all.ok == (all.end == ReceiveEnd::kComplete));
    // The sink only ever sees whole chunks, except the last one.
    for (std::size_t i = 0; i + 1 < all.chunks.size(); ++i) {
        NODULEX_FUZZ_CHECK(all.chunks[i].size() == kChunkDataSize);
    }
    if (!all.ok) {
        return 0;
    }

    // The bytes read are the chunks as they were sent: a flag byte before each chunk's data,
    // "more" on all but the last one.
    NODULEX_FUZZ_CHECK(!all.chunks.empty() && !all.chunks.back().empty() &&
                       all.chunks.back().size() <= kChunkDataSize);
    std::vector<uint8_t> sent;
    for (std::size_t i = 0; i < all.chunks.size(); ++i) {
        sent.push_back(i + 1 < all.chunks.size() ? kChunkMore : kChunkLast);
        sent.insert(sent.end(), all.chunks[i].begin(), all.chunks[i].end());
    }
    NODULEX_FUZZ_CHECK(sent.size() == all.consumed);
    NODULEX_FUZZ_CHECK(std::equal(sent.begin(), sent.end(), stream.begin()));

    // A chunk the sink refuses fails the stream, the first one as well as the last one.
    NODULEX_FUZZ_CHECK(!Receive(stream, pieceSize, end, 0).ok);
    NODULEX_FUZZ_CHECK(!Receive(stream, pieceSize, end, all.chunks.size() - 1).ok);

    // A cap at the stream's size lets it through; one byte less cuts it off, and the sink never
    // gets past the cap.
    const std::size_t dataSize = all.DataSize();
    NODULEX_FUZZ_CHECK(Receive(stream, pieceSize, end, kRefuseNone, dataSize).ok);
    const Received capped = Receive(stream, pieceSize, end, kRefuseNone, dataSize - 1);
    NODULEX_FUZZ_CHECK(!capped.ok && capped.end == ReceiveEnd::kTooLarge);
    NODULEX_FUZZ_CHECK(capped.DataSize() <= dataSize - 1);
    return 0;
}
