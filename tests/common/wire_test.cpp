/*
 * Checks the wire protocol over local socket pairs: the fixed 20-byte command block that opens a
 * request, and files sent as chunks of one flag byte and up to 512 data bytes. A test plays the
 * peer itself, often from a second thread, and compares raw stream bytes or the file left on disk
 * with what Pattern and Framed produce. The descriptor given to SendFile or ReceiveFile is handed
 * over for good, which is why tests pass it through SocketPair::Take, while ReceiveCommandBlock
 * leaves its socket open for what follows. Time limits are checked with a steady clock, so several
 * tests depend on real waiting.
 */
#include "common/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace nodulex {
namespace {

using Bytes = std::vector<uint8_t>;

// Owns a fresh directory for one test or one table row. The destructor removes it with its
// contents, also when a failed ASSERT leaves the test early.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/nodulex-wire-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string File(const std::string& name) const { return path + "/" + name; }
};

// The stream is a temporary that is flushed and closed at the end of the statement, so the file is
// complete when the function returns.
void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so tests that care about the difference ask Exists
// as well.
Bytes ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// stat follows symbolic links, so a link counts as existing only when its target does.
bool Exists(const std::string& name) {
    struct stat status {};
    return stat(name.c_str(), &status) == 0;
}

// The bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, all 256 values occur before the
// sequence repeats, so a lost or shifted byte shows, and the data also contains the value 0 that
// serves as a flag.
Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// A connected pair of stream sockets: [0] for one side, [1] for the other.
struct SocketPair {
    int fd[2] = {-1, -1};
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd) {
            if (f >= 0) {
                close(f);
            }
        }
    }
    // Passes ownership of one end to the caller. The -1 left behind keeps the destructor from
    // closing a descriptor number that is already closed and may belong to something else by then.
    int Take(int side) { return std::exchange(fd[side], -1); }
};

// Everything the peer sends until it closes.
Bytes Drain(int fd) {
    Bytes all;
    uint8_t buffer[4096];
    // Ends on a closed connection or an error, and blocks until then, so the peer must close its
    // end for a test to go on.
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return all;
        }
        all.insert(all.end(), buffer, buffer + got);
    }
}

// The chunk stream a file of these bytes must travel as.
Bytes Framed(const Bytes& file) {
    Bytes stream;
    for (std::size_t at = 0; at < file.size(); at += kChunkDataSize) {
        const std::size_t length = std::min(kChunkDataSize, file.size() - at);
        // Only a chunk with more data after it gets kChunkMore. A file of 513 bytes becomes a full
        // chunk and a last chunk of one byte, 515 bytes in all; one of exactly 512 bytes is a
        // single last chunk, and an empty file gives no chunk at all.
        stream.push_back(at + length < file.size() ? kChunkMore : kChunkLast);
        stream.insert(stream.end(), file.begin() + static_cast<long>(at),
                      file.begin() + static_cast<long>(at + length));
    }
    return stream;
}

TEST(CommandBlock, LayoutIsWordPasswordThenZeros) {
    const CommandBlock block = BuildCommandBlock("See", "abc");
    const Bytes expected = {'S', 'e', 'e', 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(block.begin(), block.end()), expected);

    const CommandBlock full = BuildCommandBlock("Run", "0123456789abcdef");
    // The longest password fills bytes 3 to 18, which leaves byte 19 for the terminating zero.
    EXPECT_EQ(std::string(full.begin() + 3, full.begin() + 19), "0123456789abcdef");
    EXPECT_EQ(full[19], 0);
    EXPECT_EQ(BuildCommandBlock("Get", ""), (CommandBlock{'G', 'e', 't'}));
}

TEST(CommandBlock, AcceptanceCases) {
    // Overwrites the block from one index to its end. "secret" takes bytes 3 to 8 and its
    // terminator byte 9, so filling from 10 leaves the password intact, while filling from 19
    // removes the only terminator of a 16-character password.
    auto withTail = [](CommandBlock block, std::size_t from, uint8_t value) {
        for (std::size_t i = from; i < block.size(); ++i) {
            block[i] = value;
        }
        return block;
    };
    struct Case {
        const char* name;
        CommandBlock block;
        const char* word;
        std::string expected;
        bool accepted;
    };
    const Case cases[] = {
        {"right password", BuildCommandBlock("See", "secret"), "See", "secret", true},
        {"wrong password", BuildCommandBlock("See", "secreT"), "See", "secret", false},
        {"password plus one character", BuildCommandBlock("See", "secretx"), "See", "secret",
         false},
        {"password cut short", BuildCommandBlock("See", "secre"), "See", "secret", false},
        {"bytes after the terminator ignored",
         withTail(BuildCommandBlock("See", "secret"), 10, 0xAA), "See", "secret", true},
        {"16-character password fills the block", BuildCommandBlock("Run", "0123456789abcdef"),
         "Run", "0123456789abcdef", true},
        // A command without a password takes no block at all, not the one without a password.
        {"empty password", BuildCommandBlock("Run", ""), "Run", "", false},
        {"empty expected, something sent", BuildCommandBlock("Run", "x"), "Run", "", false},
        {"other command word", BuildCommandBlock("Run", "secret"), "See", "secret", false},
        {"word case matters", BuildCommandBlock("see", "secret"), "See", "secret", false},
        {"no terminator at all", withTail(BuildCommandBlock("Put", "0123456789abcdef"), 19, 'x'),
         "Put", "0123456789abcdef", false},
        {"over-long expected never matches", BuildCommandBlock("Put", "0123456789abcdefg"), "Put",
         "0123456789abcdefg", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AcceptCommandBlock(c.block, c.word, c.expected), c.accepted) << c.name;
    }
}

TEST(CommandBlock, ReceivedWholeFromSegmentsThatArriveApart) {
    SocketPair pair;
    const CommandBlock sent = BuildCommandBlock("See", "secret");
    std::thread client([&] {
        ASSERT_EQ(send(pair.fd[0], sent.data(), 7, 0), 7);
        // The pause makes it likely that the first 7 bytes are read on their own, so the receiver
        // has to go on until it has all 20.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(send(pair.fd[0], sent.data() + 7, 13, 0), 13);
        const uint8_t next[] = {kChunkLast, 'x'};  // what follows the block is left alone
        ASSERT_EQ(send(pair.fd[0], next, sizeof next, 0), 2);
    });
    const auto block = ReceiveCommandBlock(pair.fd[1], 2000);
    client.join();
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, sent);
    EXPECT_TRUE(AcceptCommandBlock(*block, "See", "secret"));
    uint8_t after[4] = {};
    // The client thread has been joined, so both bytes are already queued and no wait is needed.
    // Getting exactly two shows that the receiver read nothing past the block.
    EXPECT_EQ(recv(pair.fd[1], after, sizeof after, MSG_DONTWAIT), 2);
    EXPECT_EQ(after[1], 'x');
}

TEST(CommandBlock, ShortBlockCountsOnlyWhenTheClientEndsItsSending) {
    // Ended by the client: zero-filled, as a block that came whole.
    SocketPair ended;
    const uint8_t shortBlock[] = {'R', 'u', 'n', 'p', 'w'};
    ASSERT_EQ(send(ended.fd[0], shortBlock, sizeof shortBlock, 0), 5);
    // Ending only the sending direction tells the receiver that no more bytes will come, while the
    // socket itself stays open.
    ASSERT_EQ(shutdown(ended.fd[0], SHUT_WR), 0);
    const auto block = ReceiveCommandBlock(ended.fd[1], 1000);
    ASSERT_TRUE(block);
    EXPECT_TRUE(AcceptCommandBlock(*block, "Run", "pw"));

    // Still short when the time is up: refused.
    SocketPair waiting;
    // This end stays open, so the same five bytes are no finished block and only the time limit
    // can end the wait.
    ASSERT_EQ(send(waiting.fd[0], shortBlock, sizeof shortBlock, 0), 5);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReceiveCommandBlock(waiting.fd[1], 200));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
}

// The limit covers the whole block, not each wait: 20 bytes at 50 ms each need about a second, so
// only some six of them can arrive within the 300 ms.
TEST(CommandBlock, TricklingClientGetsNoMoreTimeThanASilentOne) {
    // Every byte comes well within the limit of the one before, the whole block does not.
    SocketPair pair;
    const CommandBlock sent = BuildCommandBlock("See", "secret");
    std::atomic<bool> stop{false};
    std::thread client([&] {
        for (std::size_t i = 0; i < sent.size() && !stop; ++i) {
            send(pair.fd[0], &sent[i], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    EXPECT_FALSE(ReceiveCommandBlock(pair.fd[1], 300));
    // Lets the client leave its loop early instead of sending the rest of the block before the
    // join.
    stop = true;
    client.join();
}

TEST(CommandBlock, SilentOrClosingClientGivesNothing) {
    SocketPair silent;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReceiveCommandBlock(silent.fd[1], 50));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));

    SocketPair closing;
    // A close without a single byte gives no block, unlike a short block that the client ended,
    // which is filled up with zeros.
    close(closing.Take(0));
    EXPECT_FALSE(ReceiveCommandBlock(closing.fd[1], 1000));
}

class FileTransfer : public testing::TestWithParam<std::size_t> {};

TEST_P(FileTransfer, SendsFramedChunksAndReceivesTheSameBytes) {
    const std::size_t size = GetParam();
    TempDir dir;
    const Bytes file = Pattern(size);
    WriteFile(dir.File("source"), file);

    SocketPair pair;
    // The sender needs a thread of its own because a send can block once the socket buffer is
    // full, until Drain reads from the other end.
    std::thread sender([&] { SendFile(pair.Take(0), dir.File("source")); });
    const Bytes wire = Drain(pair.fd[1]);
    sender.join();
    EXPECT_EQ(wire, Framed(file));
    // One flag byte is added per started chunk: 1025 bytes need three chunks and make 1028 bytes
    // on the wire.
    EXPECT_EQ(wire.size(), size + (size + kChunkDataSize - 1) / kChunkDataSize);

    SocketPair again;
    std::thread resend([&] { SendFile(again.Take(0), dir.File("source")); });
    const bool received =
        ReceiveFile(again.Take(1), dir.File("target"), {.pauseBeforeChunk = false});
    resend.join();
    // An empty file travels as no bytes at all, which the receiver cannot tell from a connection
    // that broke off, so it reports failure and leaves no target.
    EXPECT_EQ(received, size > 0);
    if (size > 0) {
        EXPECT_EQ(ReadFile(dir.File("target")), file);
    } else {
        EXPECT_FALSE(Exists(dir.File("target")));
    }
}

// The sizes lie on and beside the chunk boundaries at 512 and 1024; 5000 bytes take ten chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, FileTransfer,
                         testing::Values(0, 1, 511, 512, 513, 1024, 1025, 5000));

TEST(FileTransfer, OneByteFileIsFlagZeroAndTheByte) {
    TempDir dir;
    WriteFile(dir.File("one"), {0x41});
    SocketPair pair;
    SendFile(pair.Take(0), dir.File("one"));
    // The bytes are written out here instead of coming from Framed, so the test also pins the
    // value of the last-chunk flag.
    EXPECT_EQ(Drain(pair.fd[1]), (Bytes{0x00, 0x41}));
}

TEST(FileTransfer, MissingFileSendsNothingAndCloses) {
    TempDir dir;
    SocketPair pair;
    // Drain below returns only if the socket is closed even though there was no file to open.
    SendFile(pair.Take(0), dir.File("absent"));
    EXPECT_TRUE(Drain(pair.fd[1]).empty());
}

// What the receiver makes of raw bytes from a sender that then closes (or stalls).
struct StreamCase {
    const char* name;
    Bytes stream;
    bool stall;  // keep the connection open after the bytes instead of closing it
    bool ok;
    std::size_t fileSize;
};

// The last chunk carries no length, so it ends after 512 data bytes, when the sender closes, or
// when the sender stays silent past the wait; at least one data byte must have come. A chunk
// marked as having more after it must be full and must be followed by another.
TEST(ReceiveFile, StreamCases) {
    Bytes full(1, kChunkMore);
    full.resize(1 + kChunkDataSize, 'a');
    Bytes fullThenLast = full;
    fullThenLast.insert(fullThenLast.end(), {kChunkLast, 'z'});
    Bytes fullThenLastOverlong = full;
    fullThenLastOverlong.push_back(kChunkLast);
    // The second chunk is offered 517 data bytes but takes only 512, which gives a file of 512 +
    // 512 = 1024 bytes.
    fullThenLastOverlong.resize(fullThenLastOverlong.size() + kChunkDataSize + 5, 'q');
    // One byte is missing, so the full chunk has 511 of its 512 data bytes.
    Bytes truncated(full.begin(), full.end() - 1);

    const StreamCase cases[] = {
        {"immediate close", {}, false, false, 0},
        {"flag without data", {kChunkLast}, false, false, 0},
        {"last chunk", {kChunkLast, 'x', 'y'}, false, true, 2},
        {"full chunk then close", full, false, false, 0},
        {"full chunk cut short", truncated, false, false, 0},
        {"full then last", fullThenLast, false, true, 513},
        {"last chunk takes at most 512 bytes", fullThenLastOverlong, false, true, 1024},
        {"unknown flag", {7, 'x'}, false, false, 0},
        {"stalled sender before any chunk", {}, true, false, 0},
        {"stalled sender inside a full chunk", truncated, true, false, 0},
        {"last chunk, sender stays silent", {kChunkLast, 'x'}, true, true, 1},
    };
    for (const StreamCase& c : cases) {
        TempDir dir;
        WriteFile(dir.File("target"), Pattern(100));  // an older file is replaced or removed
        SocketPair pair;
        ASSERT_EQ(send(pair.fd[0], c.stream.data(), c.stream.size(), 0),
                  static_cast<ssize_t>(c.stream.size()));
        // Bytes already sent stay readable after the close. In a stalling case the end stays open
        // until pair is destroyed at the end of the round.
        if (!c.stall) {
            close(pair.Take(0));
        }
        const bool ok = ReceiveFile(pair.Take(1), dir.File("target"), {.waitMs = 200});
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(Exists(dir.File("target")), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(ReadFile(dir.File("target")).size(), c.fileSize) << c.name;
        }
    }
}

TEST(ReceiveFile, WaitsThreeSecondsBeforeGivingUp) {
    TempDir dir;
    SocketPair pair;
    // No options are given, so this measures the default wait, and the other end stays open and
    // silent so that nothing else can end it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReceiveFile(pair.Take(1), dir.File("target")));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(kChunkWaitMs));
    EXPECT_FALSE(Exists(dir.File("target")));
}

TEST(ReceiveFile, ChunkArrivingInPiecesIsCompleted) {
    TempDir dir;
    SocketPair pair;
    const Bytes file = Pattern(700);
    const Bytes stream = Framed(file);
    // The capture takes the descriptor while the lambda is being built, on the main thread, so the
    // two threads never touch pair at the same time.
    std::thread sender([&, fd = pair.Take(0)] {
        // The 702 stream bytes go out in pieces of 100, and the second flag byte, at offset 513,
        // lies in the middle of one. The pauses stay far below the chunk wait, so a gap is not
        // taken for the end of the last chunk.
        for (std::size_t at = 0; at < stream.size(); at += 100) {
            const std::size_t length = std::min<std::size_t>(100, stream.size() - at);
            send(fd, stream.data() + at, length, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fd);
    });
    EXPECT_TRUE(ReceiveFile(pair.Take(1), dir.File("target")));
    sender.join();
    EXPECT_EQ(ReadFile(dir.File("target")), file);
}

// A refusal must leave the existing file as it is, unlike an ordinary failed receive, which
// removes the older file. The link is refused as well, so the content of its target stays the
// same.
TEST(ReceiveFile, ExclusiveNeverReplacesAnExistingFileOrLink) {
    TempDir dir;
    WriteFile(dir.File("victim"), Pattern(10));
    ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("link").c_str()), 0);
    for (const char* name : {"victim", "link"}) {
        SocketPair pair;
        const uint8_t stream[] = {kChunkLast, 'x'};
        send(pair.fd[0], stream, sizeof stream, 0);
        close(pair.Take(0));
        EXPECT_FALSE(ReceiveFile(pair.Take(1), dir.File(name), {.exclusive = true})) << name;
    }
    EXPECT_EQ(ReadFile(dir.File("victim")), Pattern(10));
}

// A file of the daemon's own with a link planted at its name: the link is refused, a file of
// that name is still received or sent, and the file the link names is neither read nor written.
TEST(NoFollow, LinkAtTheNameIsNeitherWrittenNorSentThrough) {
    TempDir dir;
    WriteFile(dir.File("victim"), Pattern(10));
    WriteFile(dir.File("own"), Pattern(20));
    ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("link").c_str()), 0);
    const uint8_t stream[] = {kChunkLast, 'x'};
    for (const char* name : {"own", "link"}) {
        SCOPED_TRACE(name);
        const bool own = std::string(name) == "own";
        SocketPair in;
        send(in.fd[0], stream, sizeof stream, 0);
        close(in.Take(0));
        EXPECT_EQ(ReceiveFile(in.Take(1), dir.File(name), {.waitMs = 200, .noFollow = true}), own);

        SocketPair out;
        SendFile(out.Take(0), dir.File(name), {.noFollow = true});
        // The receive above replaced the 20 bytes of "own" with the single byte x, so that is what
        // comes back. For the link nothing is sent.
        EXPECT_EQ(Drain(out.fd[1]), own ? (Bytes{kChunkLast, 'x'}) : Bytes{});
    }
    EXPECT_EQ(ReadFile(dir.File("victim")), Pattern(10));
    struct stat info {};
    // lstat examines the link itself, where stat would report the file it points to.
    ASSERT_EQ(lstat(dir.File("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "a refused link is left as it is";
}

// A FIFO of the name to send is not waited on: nothing is sent and the connection closes.
TEST(SendFile, FifoSendsNothingAndDoesNotWait) {
    TempDir dir;
    // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    SocketPair pair;
    SendFile(pair.Take(0), dir.File("fifo"));
    EXPECT_TRUE(Drain(pair.fd[1]).empty());
}

// A receiver with a deadline and a size cap, against senders that stay within them, trickle,
// stay silent or send too much; without limits, as the clients receive, a large file is whole.
TEST(ReceiveFile, LimitsCutOffATrickleAndAnOversizedFile) {
    using std::chrono::milliseconds;
    // The cap counts file bytes and not flag bytes: 4096 bytes travel as 4104 and still complete,
    // while one more file byte is too many.
    constexpr std::size_t kCap = 4096;
    constexpr milliseconds kDeadline{400};
    // At this pace about eight bytes arrive before the deadline, and each wait stays far below the
    // limit for a single piece.
    constexpr milliseconds kTrickle{50};
    struct Case {
        const char* name;
        Bytes stream;
        bool trickle;  // one byte each kTrickle, then stay open; else all at once, then close
        bool limited;
        ReceiveEnd end;
    };
    const Case cases[] = {
        {"at the cap, at once", Framed(Pattern(kCap)), false, true, ReceiveEnd::kComplete},
        {"one byte over the cap", Framed(Pattern(kCap + 1)), false, true, ReceiveEnd::kTooLarge},
        {"far over the cap", Framed(Pattern(64 * kCap)), false, true, ReceiveEnd::kTooLarge},
        {"a byte at a time past the deadline", Framed(Pattern(kCap)), true, true,
         ReceiveEnd::kPastDeadline},
        {"silent past the deadline", {}, true, true, ReceiveEnd::kPastDeadline},
        {"broken off", Bytes(1, kChunkMore), false, true, ReceiveEnd::kBroken},
        {"no limits, far over the cap", Framed(Pattern(64 * kCap)), false, false,
         ReceiveEnd::kComplete},
    };
    for (const Case& c : cases) {
        TempDir dir;
        SocketPair pair;
        std::atomic<bool> stop{false};
        std::thread sender([&, fd = pair.Take(0)] {
            for (std::size_t at = 0; at < c.stream.size() && !stop; ++at) {
                if (!c.trickle) {
                    // The receiver may already have closed after reaching the cap, so the flag
                    // makes send return an error instead of raising SIGPIPE.
                    send(fd, c.stream.data(), c.stream.size(), MSG_NOSIGNAL);
                    break;
                }
                send(fd, c.stream.data() + at, 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(kTrickle);
            }
            // Holds the connection open after the last byte, so that the receiver can end only by
            // its own limit and not because the sender closed.
            while (c.trickle && !stop) {
                std::this_thread::sleep_for(kTrickle);
            }
            close(fd);
        });
        ReceiveOptions options{.pauseBeforeChunk = false};
        if (c.limited) {
            options.deadline = kDeadline;
            options.maxBytes = kCap;
        }
        ReceiveEnd end = ReceiveEnd::kBroken;
        // ReceiveFile reports through this pointer why it stopped, so end has to live until the
        // call returns.
        options.end = &end;
        const auto started = std::chrono::steady_clock::now();
        const bool ok = ReceiveFile(pair.Take(1), dir.File("target"), options);
        const auto waited = std::chrono::steady_clock::now() - started;
        // Must come before the join, because a trickling sender loops until it sees the flag.
        stop = true;
        sender.join();
        EXPECT_EQ(ok, c.end == ReceiveEnd::kComplete) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
        EXPECT_EQ(Exists(dir.File("target")), ok) << c.name;
        if (ok) {
            // Framing the received file again must give the stream that was sent, which checks the
            // content without keeping the original bytes.
            EXPECT_EQ(Framed(ReadFile(dir.File("target"))), c.stream) << c.name;
        }
        if (c.end == ReceiveEnd::kPastDeadline) {
            // Cut off at the deadline, not by the wait for each piece (3 seconds).
            EXPECT_GE(waited, kDeadline) << c.name;
            EXPECT_LT(waited, milliseconds(kChunkWaitMs)) << c.name;
        }
    }
}

TEST(SendFile, PeerThatWentAwayDoesNotEndTheProcess) {
    TempDir dir;
    WriteFile(dir.File("big"), Pattern(64 * 1024));
    SocketPair pair;
    // The peer is gone before the first byte is sent, so SendFile meets the broken connection
    // while writing.
    close(pair.Take(1));
    SendFile(pair.Take(0), dir.File("big"));  // SIGPIPE would end the test run here
    SUCCEED();
}

}  // namespace
}  // namespace nodulex
