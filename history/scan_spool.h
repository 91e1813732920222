// Scans that could not be written to the inventory store wait here, in a file of the daemon's
// working directory, until the store can be written again; they leave it oldest first, each
// once its write has committed. The file survives a stop, a kill and a power cut.
//
// The file: the line "Nodulex scan spool 4\n" (a file of version 1, 2 or 3 is read too, and goes
// on as one of version 4), then frames, each its payload's length and
// CRC-32 (four bytes each, little-endian) and the payload. A payload is a scan with its number
// (numbers rise through the file), or a mark that every scan up to a number has left the spool.
// Frames are only ever appended, with one write and fdatasync each; a frame that a kill cut
// short, or whose checksum fails, ends the file: it and what follows are cut off at the next
// start. A file of nothing but gone scans is removed; one with much of them is copied without
// them to a temporary file that is renamed over it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "history/change_derivation.h"
#include "history/history_log.h"
#include "history/inventory_types.h"

namespace nodulex::history {

inline constexpr char kSpoolFileName[] = "Nodulex-spool.dat";
// What the spool is copied into when it drops the scans that left it: the spool's path and this.
inline constexpr char kSpoolTemporarySuffix[] = ".tmp";
inline constexpr char kSpoolTemporaryName[] = "Nodulex-spool.dat.tmp";
inline constexpr std::size_t kMostSpooledScans = 10'000;
inline constexpr std::uint64_t kMostSpoolBytes = 256ull * 1024 * 1024;
// What one frame and one text of it may hold when read back: far beyond any scan (2048 rows of
// short fields), small enough that a damaged length cannot make the reader take all memory.
inline constexpr std::uint32_t kMostSpoolFrameBytes = 64u * 1024 * 1024;
inline constexpr std::uint32_t kMostSpoolTextBytes = 64u * 1024;
// A spool holding at least this much of scans that have left it is copied without them (when
// they are also more than the scans still in it).
inline constexpr std::uint64_t kSpoolCompactBytes = 4u * 1024 * 1024;

// A scan in the spool: with its derivation when the scan thread made one (its changes and the
// hosts and addresses it updates), without when it ended before the site's state was known.
struct SpooledScan {
    ScanRecord scan;
    std::optional<Derivation> derivation;
    bool told = false;   // the on-change program has been given its changes
    bool tried = false;  // a write of it may have reached the store

    bool operator==(const SpooledScan&) const;
};

// A spooled scan as a frame's payload, and back: std::nullopt for a payload that is no scan of
// this format (cut short, a size beyond the limits, bytes left over).
std::string EncodeSpooledScan(std::uint64_t number, const SpooledScan& scan);
std::optional<SpooledScan> DecodeSpooledScan(std::string_view payload, std::uint64_t& number);

// CRC-32 (IEEE 802.3, as zlib's crc32) of `bytes`.
std::uint32_t Crc32(std::string_view bytes);

class ScanSpool {
  public:
    using Number = std::uint64_t;

    struct Limits {
        std::size_t mostScans = kMostSpooledScans;
        std::uint64_t mostBytes = kMostSpoolBytes;
    };

    // What an append did: the scan's number, or none when it could not be written (`error`
    // says why); and how many of the oldest scans it dropped to keep within the limits (the
    // scan itself among them when it alone is beyond them).
    struct Appended {
        std::optional<Number> number;
        std::size_t dropped = 0;
        std::string error;
    };

    // The spool at `path`; nothing is read or created until it is used. What the file's start
    // finds wrong with it (a cut tail) goes to `log`.
    ScanSpool(std::string path, Limits limits, HistoryLog& log);
    ~ScanSpool();
    ScanSpool(const ScanSpool&) = delete;
    ScanSpool& operator=(const ScanSpool&) = delete;

    // Reads what the file holds, when that has not been done: false, with `error`, for a file
    // that cannot be used (a link, no regular file, not a spool of this format: it is left
    // alone). A missing file is an empty spool.
    bool Open(std::string& error);
    // Adds a scan at the tail, made durable before it returns.
    Appended Append(const SpooledScan& scan);
    // The oldest scan. std::nullopt when the spool is empty, or when the oldest cannot be read
    // back (`error` says why; it has been dropped then).
    std::optional<SpooledScan> Front(Number& number, std::string& error);
    // The scans up to `number` have left the spool (a scan already dropped is no fault). False
    // with `error` when that could not be written down: they are gone from the spool of this
    // run, and the next start finds them again.
    bool Remove(Number number, std::string& error);
    // Copies the spool without the scans that left it when they take much room. Not on the
    // scan thread: it may take a while.
    void Compact();

    // Read without the spool's lock.
    std::size_t size() const { return count_.load(); }
    bool empty() const { return size() == 0; }
    // The oldest scan's number, if any.
    std::optional<Number> FrontNumber();
    // Scans in the spool without a derivation.
    std::size_t underived() const { return underived_.load(); }
    const std::string& path() const { return path_; }

  private:
    struct Entry {
        Number number = 0;
        std::uint64_t offset = 0;  // of its frame
        std::uint64_t bytes = 0;   // the frame's, header included
        bool derived = false;
    };

    bool OpenLocked(std::string& error);
    bool Load(std::string& error);
    bool CreateLocked(std::string& error);
    bool WriteAt(std::uint64_t offset, const std::string& bytes, std::string& error);
    bool RemoveLocked(Number number, std::string& error);
    void PushBack(const Entry& entry);
    void DropFront();
    void Close();
    void Counted();

    const std::string path_;
    const Limits limits_;
    HistoryLog& log_;

    std::mutex mutex_;
    int fd_ = -1;
    bool loaded_ = false;
    std::deque<Entry> entries_;
    std::uint64_t liveBytes_ = 0;  // the frames of the entries
    std::size_t underivedEntries_ = 0;
    std::uint64_t compactAfter_ = 0;  // bytes of gone scans before a failed copy is tried again
    std::uint64_t end_ = 0;           // where the next frame goes
    Number next_ = 1;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> underived_{0};
};

}  // namespace nodulex::history
