// The daemon's history writer. The scan thread derives a scan's changes from the site's state
// in memory, at once (the post-scan script reads them), and hands the scan over; a thread of the
// recorder's own writes it to the store afterwards. A store that is slow, full, locked, damaged
// or away never holds up a scan: scans wait in a short queue, and those that cannot be written,
// or that a slow store leaves waiting too long, go to the spool file, which is delivered in
// order, oldest first, once the store can be written again. What goes wrong is told once in
// the history log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/change_derivation.h"
#include "history/history_log.h"
#include "history/inventory_store.h"
#include "history/scan_spool.h"

namespace nodulex::history {

inline constexpr int kDefaultKeepDays = 90;
inline constexpr std::size_t kScanQueueLimit = 4;  // scans waiting for the writer at most
inline constexpr int kMostScansPrunedAtOnce = 16;  // per write: a backlog goes bit by bit
// How long the first scan's derivation waits for the store's first opening to end. Later scans
// never wait.
inline constexpr std::chrono::milliseconds kFirstOpenWait{500};
// How often the writer tries the store again while scans wait in the spool, new scans or not.
inline constexpr std::chrono::milliseconds kSpoolRetryInterval{30'000};

struct RecorderSettings {
    std::string site;
    int keepDays = kDefaultKeepDays;
    int goneAfter = kDefaultGoneAfter;
    std::size_t queueLimit = kScanQueueLimit;
    // The spool file; empty: none, a scan that cannot be written is lost (the next write brings
    // the hosts up to the state in memory).
    std::string spoolPath;
    ScanSpool::Limits spoolLimits;
    std::chrono::milliseconds retryInterval = kSpoolRetryInterval;
};

// Called on the writer's thread once a scan with changes has been written, or could not be.
using AfterScan = std::function<void(const ScanRecord&, const std::vector<Change>&)>;

class InventoryRecorder {
  public:
    // A scan on its way from the scan thread to the store.
    class Ticket {
      public:
        // The scan's changes, or nullptr when the history was not known yet when it ended: the
        // writer derives them later.
        const std::vector<Change>* changes() const {
            return derivation_ ? &derivation_->changes : nullptr;
        }

      private:
        friend class InventoryRecorder;
        ScanRecord scan_;
        std::optional<Derivation> derivation_;
    };

    InventoryRecorder(RecorderSettings settings, StoreOpener& opener, HistoryLog& log,
                      AfterScan afterScan = {});
    // Writes what is queued, then ends the writer. What cannot be written goes to the spool: a
    // store that failed its last write is not tried again, nor is one while scans are spooled.
    ~InventoryRecorder();
    InventoryRecorder(const InventoryRecorder&) = delete;
    InventoryRecorder& operator=(const InventoryRecorder&) = delete;

    // Starts the writer, which delivers what the spool holds from before, then reads the site's
    // state from the store.
    void Start();
    // The scan thread: the scan's changes against the state in memory, which they update. The
    // scan is the recorder's site's.
    Ticket Derive(ScanRecord scan);
    // The scan thread, later: queues the scan for the writer. Never waits.
    void Submit(Ticket ticket);
    // For tests: waits until the writer has nothing left to do but wait for the store to come
    // back (its last try failed) while scans are spooled.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // For tests: the writer tries the store again now, without waiting for the retry interval.
    void RetryNow();
    // For a stop by a signal, from any thread: the queued scans and the one being written go to
    // the spool at once, without the store (the one being written may get there too: it is sent
    // again as such). The on-change program hears of them when they are delivered.
    void SpoolBeforeStop();
    // Scans in the spool.
    std::size_t Spooled() const { return spool_ ? spool_->size() : 0; }

  private:
    struct Pending {
        ScanRecord scan;
        std::optional<Derivation> derivation;
        bool applied = false;     // the derivation is in state_
        bool told = false;        // afterScan_ has had its changes
        bool tried = false;       // a write of it may have reached the store
        bool redelivery = false;  // ... and this is one more
    };
    // afterScan_'s calls, made once the lock is let go.
    using Tells = std::vector<std::pair<ScanRecord, std::vector<Change>>>;

    void Run();
    Derivation DeriveLocked(ScanRecord& scan);
    void Finish(std::unique_lock<std::mutex>& lock);
    void DeliverSpool();
    void WriteQueued();
    void Written(const Pending& item);
    void Away(Tells& tells);
    void MoveQueueToSpool(Tells& tells);
    void Spill();
    ScanSpool::Appended Append(const Pending& item, bool told);
    std::optional<ScanSpool::Number> ToSpool(Pending& item, bool told);
    void Lose(Pending& item);
    static bool Foldable(const Pending& item);
    void Dropped(std::size_t scans);
    void TellSpool(const std::string& error);
    void RunTells(const Tells& tells);
    bool StateKnown();
    bool EnsureOpen(bool needState);
    bool Recover(const StoreStatus& damaged);
    StoreStatus WriteChecked(const Pending& item);
    void ForgetBrokenConnection(const StoreStatus& status);
    StoreStatus Write(const Pending& item);
    void Tell(const std::string& what, const StoreStatus& status);
    void TellRecovered();
    void TellServer();

    const RecorderSettings settings_;
    StoreOpener& opener_;
    HistoryLog& log_;
    AfterScan afterScan_;

    // Shared by the scan thread and the writer. The spool has a lock of its own, taken after
    // this one where both are held; everything in it is older than everything queued.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<SiteState> state_;  // known once the store gave it
    std::deque<Pending> queue_;
    std::unique_ptr<ScanSpool> spool_;
    // The scan the writer is writing from the queue, and its copy in the spool when the scan
    // thread moved scans after it there meanwhile.
    std::shared_ptr<Pending> inFlight_;
    std::optional<ScanSpool::Number> inFlightCopy_;
    // The oldest spooled scan when a write of it may have reached the store: it was tried, or
    // it was the oldest when the daemon stopped (a stop between a commit and the scan leaving).
    std::optional<ScanSpool::Number> triedFront_;
    int underived_ = 0;          // queued (or in flight) scans whose changes are not in state_ yet
    int notRecorded_ = 0;        // scans lost since the store was last written
    std::size_t delivered_ = 0;  // spooled scans written since the spool was last empty
    std::size_t dropped_ = 0;    // spooled scans that gave way meanwhile
    bool resync_ = false;        // the store lags behind the state: write all of it next
    bool spoolTold_ = false;     // the log knows that scans are spooled
    bool droppedTold_ = false;   // ... that the spool is full
    std::optional<std::string> spoolFault_;  // ... that the spool cannot be written, and why
    bool away_ = false;                      // the last try of the store failed
    std::chrono::steady_clock::time_point retryAt_;
    bool retryNow_ = false;
    bool started_ = false;
    bool firstOpenDone_ = false;
    bool busy_ = false;
    bool stop_ = false;
    std::set<std::string> unlooked_;  // the areas that could not look at their last sweep

    // The writer's own.
    std::unique_ptr<InventoryStore> store_;
    std::optional<StoreFault> told_;  // the fault the log has been told of
    std::string server_;              // the server the log was told the writes go to
    std::thread writer_;
};

}  // namespace nodulex::history
