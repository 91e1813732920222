// The daemon's history writer. The scan thread derives a scan's changes from the site's state
// in memory, at once (the post-scan script reads them), and hands the scan over; a thread of the
// recorder's own writes it to the store afterwards. A store that is slow, full, locked or damaged
// never holds up a scan: scans wait in a short queue, the oldest give way when it is full, and
// what goes wrong is told once in the history log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/change_derivation.h"
#include "history/history_log.h"
#include "history/inventory_store.h"

namespace nodulex::history {

inline constexpr int kDefaultKeepDays = 90;
inline constexpr std::size_t kScanQueueLimit = 4;  // scans waiting for the writer at most
inline constexpr int kMostScansPrunedAtOnce = 16;  // per write: a backlog goes bit by bit
// How long the first scan's derivation waits for the store's first opening to end. Later scans
// never wait.
inline constexpr std::chrono::milliseconds kFirstOpenWait{500};
inline constexpr Seconds kSecondsPerDay = 24 * 60 * 60;

struct RecorderSettings {
    std::string site;
    int keepDays = kDefaultKeepDays;
    int goneAfter = kDefaultGoneAfter;
    std::size_t queueLimit = kScanQueueLimit;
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
    // Writes what is queued, then ends the writer.
    ~InventoryRecorder();
    InventoryRecorder(const InventoryRecorder&) = delete;
    InventoryRecorder& operator=(const InventoryRecorder&) = delete;

    // Starts the writer, which opens the store and reads the site's state.
    void Start();
    // The scan thread: the scan's changes against the state in memory, which they update. The
    // scan is the recorder's site's.
    Ticket Derive(ScanRecord scan);
    // The scan thread, later: queues the scan for the writer. Never waits.
    void Submit(Ticket ticket);
    // For tests: waits until the writer has nothing left to do.
    bool WaitIdle(std::chrono::milliseconds timeout);

  private:
    struct Pending {
        ScanRecord scan;
        std::optional<Derivation> derivation;
    };

    void Run();
    void Process(Pending& item);
    bool EnsureOpen();
    bool Recover(const StoreStatus& damaged);
    StoreStatus Write(const Pending& item);
    void Tell(const std::string& what, const StoreStatus& status);
    void TellRecovered();

    const RecorderSettings settings_;
    StoreOpener& opener_;
    HistoryLog& log_;
    AfterScan afterScan_;

    // Shared by the scan thread and the writer.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<SiteState> state_;  // known once the store gave it
    std::deque<Pending> queue_;
    int underived_ = 0;    // queued scans whose changes the writer has to derive
    int notRecorded_ = 0;  // scans lost since the store was last written
    bool resync_ = false;  // the store lags behind the state: write all of it next
    bool started_ = false;
    bool firstOpenDone_ = false;
    bool busy_ = false;
    bool stop_ = false;

    // The writer's own.
    std::unique_ptr<InventoryStore> store_;
    std::optional<StoreFault> told_;  // the fault the log has been told of
    std::thread writer_;
};

}  // namespace nodulex::history
