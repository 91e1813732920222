// The inventory history as the completion step uses it. The order within a scan's completion:
// the logs are written; the scan's changes are derived from the hosts' state in memory; the
// post-scan script runs with NODULEX_CHANGES naming a file of them; the result files, a waiting
// configuration and the timer follow as before; then the scan is handed to the history's own
// thread, which writes it to the database in one transaction and afterwards runs the on-change
// program. The database is never touched on the scan thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/manufacturer_list.h"
#include "daemon/change_program.h"
#include "daemon/history_options.h"
#include "daemon/host_table.h"
#include "daemon/script_runner.h"
#include "daemon/watch/change_batch.h"
#include "daemon/watch/watch.h"
#include "history/history_log.h"
#include "history/inventory_recorder.h"
#include "history/sqlite_inventory_store.h"
#include "history/store_location.h"

namespace nodulex {

struct ScanData;

// The file of a scan's changes that the post-scan script reads, in the working directory; it
// exists while the script runs.
inline constexpr char kChangesFile[] = "Nodulex-changes.tsv";
inline constexpr char kChangesVariable[] = "NODULEX_CHANGES";
// SQLite's files beside the default database: its write-ahead log and its shared index.
inline constexpr char kDefaultDatabaseLog[] = "Nodulex.db-wal";
inline constexpr char kDefaultDatabaseIndex[] = "Nodulex.db-shm";
// For tests of a kill in the middle of a write: milliseconds the history waits before each
// commit. Read once at start.
inline constexpr char kPauseBeforeCommitVariable[] = "NODULEX_TEST_PAUSE_BEFORE_COMMIT_MS";

// The rows of a scan's host table as the history records them: separators counted as section
// starts, the vendor from the manufacturer list, and the other MACs that answered for each
// row's address (`alsoAnswered`, by row number) with theirs, and what was found of each row
// beside the reports' columns (`discovered`, by row number).
std::vector<history::ScanRow> HistoryRows(const HostTable& table, const ManufacturerList& makers,
                                          const RowAnswers& alsoAnswered = {},
                                          const RowDiscoveries& discovered = {});

// The maker that the manufacturer list names for a MAC text ("xxxx-xxxx-xxxx"), as the history
// records it; empty when the list has none.
std::string HistoryVendor(const ManufacturerList& makers, const std::string& mac);

// The site a daemon records under by default: the machine's host name.
std::string DefaultSiteName();

class ScanHistory : public WatchSink {
  public:
    // `options.database` names the store (it is not "none").
    explicit ScanHistory(const HistoryOptions& options);
    // Starts the history's thread; it opens the database and reads the site's hosts.
    void Start();

    // The completion step, on the scan thread, in this order:
    // derives the scan's changes (after the logs);
    void Derive(const ScanData& scan, const ManufacturerList& makers);
    // writes them to kChangesFile and gives the script's environment (none when the changes
    // are not known: the history was not open yet);
    ScriptEnvironment PrepareScript();
    // removes the file once the script has ended;
    void AfterScript();
    // hands the scan to the history's thread (after the other completion steps).
    void Submit();

    // The changes the last Derive found, until Submit; nullptr when they are not known.
    const std::vector<history::Change>* DerivedChanges() const {
        return ticket_ ? ticket_->changes() : nullptr;
    }
    // The watch's record (`record.watch` set), between scans only (never between a scan's
    // Derive and its Submit): derived and handed to the history's thread at once. The on-change
    // program runs for the changes of such records at most every kWatchChangeRunInterval.
    std::vector<history::Change> SubmitWatch(history::ScanRecord record) override;
    void Say(const std::string& line) override { log_.Say(line); }

    // Scans waiting in the spool for the database.
    std::size_t Spooled() const { return recorder_.Spooled(); }

    // A stop by a signal: what waits for the database goes to the spool at once.
    void SpoolBeforeStop() { recorder_.SpoolBeforeStop(); }

    // For tests: waits until the history's thread has written what it was given.
    bool WaitIdle(std::chrono::milliseconds timeout) { return recorder_.WaitIdle(timeout); }

  private:
    history::HistoryLog log_;
    std::unique_ptr<history::StoreOpener> opener_;
    std::optional<ChangeProgram> changeProgram_;
    // Declared before the recorder: the recorder's last records still reach it.
    std::optional<WatchChangeBatch> watchChanges_;
    history::InventoryRecorder recorder_;
    std::optional<history::InventoryRecorder::Ticket> ticket_;
    bool toldChangesFile_ = false;
};

}  // namespace nodulex
