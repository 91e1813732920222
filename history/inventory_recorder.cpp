#include "history/inventory_recorder.h"

#include <algorithm>
#include <ctime>
#include <utility>

namespace nodulex::history {

namespace {

constexpr char kOverwrittenMessage[] = "something wrote over it: it no longer starts as a database";
constexpr std::uint64_t kMebibyte = 1024 * 1024;
constexpr char kNoAddress[] = "0.0.0.0";  // the sender of an ARP probe (RFC 5227)

std::string Scans(std::size_t count, const char* one, const char* more) {
    return std::to_string(count) + (count == 1 ? one : more);
}

std::string DroppedText(std::size_t dropped) {
    return Scans(dropped, " older spooled scan was", " older spooled scans were") +
           " dropped: the spool was full";
}

std::string BytesText(std::uint64_t bytes) {
    return bytes % kMebibyte == 0 ? std::to_string(bytes / kMebibyte) + " MiB"
                                  : std::to_string(bytes) + " bytes";
}

}  // namespace

InventoryRecorder::InventoryRecorder(RecorderSettings settings, StoreOpener& opener,
                                     HistoryLog& log, AfterScan afterScan)
    : settings_(std::move(settings)), opener_(opener), log_(log), afterScan_(std::move(afterScan)) {
    if (!settings_.spoolPath.empty()) {
        spool_ = std::make_unique<ScanSpool>(settings_.spoolPath, settings_.spoolLimits, log_);
    }
}

InventoryRecorder::~InventoryRecorder() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

void InventoryRecorder::Start() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        busy_ = true;  // until the spool from before is delivered and the state read
    }
    writer_ = std::thread([this] { Run(); });
}

InventoryRecorder::Ticket InventoryRecorder::Derive(ScanRecord scan) {
    Ticket ticket;
    ticket.scan_ = std::move(scan);
    ticket.scan_.site = settings_.site;
    if (ticket.scan_.watch) {
        // The watch's stations in the order heard: the record's rows, one section. A station
        // is its MAC: a row without one names no one. An ARP probe's sender address 0.0.0.0
        // is none of its own.
        std::erase_if(ticket.scan_.rows, [](const ScanRow& row) { return row.mac.empty(); });
        for (std::size_t i = 0; i < ticket.scan_.rows.size(); ++i) {
            ScanRow& row = ticket.scan_.rows[i];
            row.rowNumber = static_cast<int>(i) + 1;
            row.section = 0;
            if (row.ip == kNoAddress) {
                row.ip.clear();
            }
        }
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kFirstOpenWait, [&] { return firstOpenDone_ || !started_; });
    // Scans the writer still has to derive come first: the state moves in the scans' order.
    if (state_ && underived_ == 0 && (!spool_ || spool_->underived() == 0)) {
        ticket.derivation_ = DeriveLocked(ticket.scan_);
        ApplyDerivation(*state_, *ticket.derivation_);
    }
    return ticket;
}

void InventoryRecorder::Submit(Ticket ticket) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= std::max<std::size_t>(settings_.queueLimit, 1)) {
            Spill();
        }
        Pending item{std::move(ticket.scan_), std::move(ticket.derivation_)};
        item.applied = item.derivation.has_value();
        if (!item.applied) {
            ++underived_;
        }
        queue_.push_back(std::move(item));
    }
    changed_.notify_all();
}

// The scan thread, when the writer is stuck: the oldest queued scans go to the spool's tail,
// after the one being written, so that the order holds whatever becomes of that write. Without
// a spool they give way; their effect on the hosts is in the state, and the next write brings
// the store up to it.
void InventoryRecorder::Spill() {
    const std::size_t limit = std::max<std::size_t>(settings_.queueLimit, 1);
    bool ordered = !inFlight_ || inFlightCopy_ || Foldable(*inFlight_);
    if (spool_ && !ordered) {
        inFlightCopy_ = Append(*inFlight_, false).number;
        ordered = inFlightCopy_.has_value();
    }
    bool spooled = false;
    while (queue_.size() >= limit) {
        Pending& item = queue_.front();
        if (!item.applied) {
            --underived_;  // counted in the spool from now on, or lost
        }
        if (spool_ && ordered) {
            spooled = ToSpool(item, false).has_value() || spooled;
        } else {
            Lose(item);
        }
        queue_.pop_front();
    }
    if (spooled && !spoolTold_) {
        spoolTold_ = true;
        log_.Say(opener_.Name() + " takes long to write: the scans are spooled to " +
                 spool_->path() + " meanwhile");
    }
}

bool InventoryRecorder::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return queue_.empty() && !busy_ && !retryNow_ && (!spool_ || spool_->empty() || away_);
    });
}

void InventoryRecorder::RetryNow() {
    {
        std::lock_guard lock(mutex_);
        retryNow_ = true;
    }
    changed_.notify_all();
}

void InventoryRecorder::SpoolBeforeStop() {
    std::lock_guard lock(mutex_);
    if (!spool_) {
        return;
    }
    if (inFlight_ && !inFlightCopy_ && !Foldable(*inFlight_)) {
        inFlightCopy_ = Append(*inFlight_, false).number;
    }
    while (!queue_.empty()) {
        ToSpool(queue_.front(), false);
        queue_.pop_front();
    }
}

void InventoryRecorder::Run() {
    if (spool_) {
        std::string error;
        if (!spool_->Open(error)) {
            std::lock_guard lock(mutex_);
            TellSpool(error);
        }
        triedFront_ = spool_->FrontNumber();
    }
    // The scans spooled before this start are written before the state is read, so that the
    // state the new scans are derived from has them.
    DeliverSpool();
    bool away = false;
    {
        std::lock_guard lock(mutex_);
        away = away_ || stop_;
    }
    if (!away && !EnsureOpen(true)) {
        Tells tells;
        {
            std::lock_guard lock(mutex_);
            Away(tells);
        }
        RunTells(tells);
    }
    std::unique_lock lock(mutex_);
    firstOpenDone_ = true;
    busy_ = false;
    changed_.notify_all();
    for (;;) {
        const auto due = [&] {
            return spool_ && !spool_->empty() &&
                   (!away_ || std::chrono::steady_clock::now() >= retryAt_);
        };
        const auto ready = [&] { return stop_ || !queue_.empty() || retryNow_ || due(); };
        if (spool_ && !spool_->empty() && away_) {
            changed_.wait_until(lock, retryAt_, ready);
        } else {
            changed_.wait(lock, ready);
        }
        if (stop_) {
            Finish(lock);
            return;
        }
        if (!ready()) {
            continue;
        }
        retryNow_ = false;
        busy_ = true;
        const bool fromSpool = spool_ && !spool_->empty();
        lock.unlock();
        if (fromSpool) {
            DeliverSpool();
        } else {
            WriteQueued();
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

// The end: what is queued is written while the store takes it; once it fails, or while scans
// are spooled, the rest goes to the spool without a try.
void InventoryRecorder::Finish(std::unique_lock<std::mutex>& lock) {
    while (!queue_.empty() && (!spool_ || (spool_->empty() && !away_))) {
        lock.unlock();
        WriteQueued();
        lock.lock();
    }
    Tells tells;
    MoveQueueToSpool(tells);
    const std::size_t left = spool_ ? spool_->size() : 0;
    const std::size_t dropped = dropped_;
    lock.unlock();
    RunTells(tells);
    if (left > 0) {
        log_.Say(opener_.Name() + ": " + Scans(left, " scan waits", " scans wait") + " in " +
                 spool_->path() + " for the next start" +
                 (dropped > 0 ? "; " + DroppedText(dropped) : ""));
    }
}

// The spool's scans, oldest first, until it is empty or a write fails. Each leaves the spool
// once its write has committed; the store takes one it has already (a write whose end was
// lost) as written.
void InventoryRecorder::DeliverSpool() {
    while (spool_ && !spool_->empty()) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
        }
        ScanSpool::Number number = 0;
        std::string error;
        std::optional<SpooledScan> spooled = spool_->Front(number, error);
        if (!spooled) {
            if (error.empty()) {
                return;  // delivered
            }
            log_.Say(spool_->path() + ": a spooled scan was dropped: " + error);
            std::lock_guard lock(mutex_);
            Dropped(1);
            continue;
        }
        Pending item{std::move(spooled->scan), std::move(spooled->derivation)};
        item.told = spooled->told;
        item.tried = true;
        item.redelivery = spooled->tried || triedFront_ == number;
        // One derived in this run is in the state; one from before a start is in what the
        // state will be read from.
        item.applied = item.derivation.has_value();
        const bool open = EnsureOpen(!item.derivation);
        {
            std::lock_guard lock(mutex_);
            if (!item.derivation && state_) {
                item.derivation = DeriveLocked(item.scan);
            }
        }
        const bool writing = open && item.derivation;
        const StoreStatus status =
            writing ? WriteChecked(item) : StoreStatus{StoreFault::kOther, "not open"};
        if (status.mayBeStored) {
            triedFront_ = number;
        }
        Tells tells;
        {
            std::lock_guard lock(mutex_);
            if (status.ok()) {
                if (!item.applied && state_) {
                    ApplyDerivation(*state_, *item.derivation);
                }
                if (!spool_->Remove(number, error)) {
                    TellSpool(error);
                }
                ++delivered_;
                away_ = false;
                if (!item.told && !item.derivation->changes.empty()) {
                    tells.emplace_back(item.scan, item.derivation->changes);
                }
            } else {
                Away(tells);
            }
        }
        if (status.ok()) {
            Written(item);
            spool_->Compact();
        }
        RunTells(tells);
        if (!status.ok()) {
            return;
        }
    }
}

// The oldest queued scan, once the spool is empty.
void InventoryRecorder::WriteQueued() {
    const bool open = EnsureOpen(true);
    std::shared_ptr<Pending> item;
    {
        std::lock_guard lock(mutex_);
        if ((spool_ && !spool_->empty()) || queue_.empty()) {
            return;  // the scan thread spooled scans meanwhile: they come first
        }
        item = std::make_shared<Pending>(std::move(queue_.front()));
        queue_.pop_front();
        if (!item->derivation && state_) {
            item->derivation = DeriveLocked(item->scan);
        }
        item->tried = open && item->derivation;  // while it is written, it may get there
        inFlight_ = item;
        inFlightCopy_.reset();
    }
    const StoreStatus status = open && item->derivation
                                   ? WriteChecked(*item)
                                   : StoreStatus{StoreFault::kOther, "not open"};
    Tells tells;
    {
        std::lock_guard lock(mutex_);
        // Only a write that may have reached the store is checked against it when sent again:
        // two scans of a quiet LAN in one second are alike, and both must stay.
        item->tried = status.mayBeStored;
        if (status.ok()) {
            if (!item->applied) {
                ApplyDerivation(*state_, *item->derivation);
                item->applied = true;
                --underived_;
            }
            std::string error;
            if (inFlightCopy_) {
                ++delivered_;
                if (!spool_->Remove(*inFlightCopy_, error)) {
                    TellSpool(error);
                }
            }
            away_ = false;
            if (!item->derivation->changes.empty()) {
                tells.emplace_back(item->scan, item->derivation->changes);
            }
        } else {
            if (!item->applied) {
                --underived_;  // spooled as it came, or lost
            }
            if (!inFlightCopy_) {
                // Its changes are told now when they are in the state, and the spool keeps
                // that; a derivation the state has not taken is made again on delivery.
                ToSpool(*item, item->applied);
                if (item->applied && !item->derivation->changes.empty()) {
                    tells.emplace_back(item->scan, item->derivation->changes);
                }
            }
            Away(tells);
        }
        inFlight_.reset();
        inFlightCopy_.reset();
    }
    if (status.ok()) {
        Written(*item);
    }
    RunTells(tells);
}

// A scan's derivation from the state, once the scan's clock and looks are judged; they are told
// in the log once each time they change.
Derivation InventoryRecorder::DeriveLocked(ScanRecord& scan) {
    const Seconds lastScan = state_->lastScan;
    JudgeScan(*state_, scan);
    if (scan.clockStepped) {
        log_.Say("clock stepped: the scan of " + LocalTimeText(scan.started) + " starts " +
                 (scan.started < lastScan ? "before" : "more than a day after") +
                 " the last one (" + LocalTimeText(lastScan) +
                 "); no old scan is removed by it until the clock has kept steady for a day");
    }
    for (const SweptArea& area : scan.areas) {
        const auto failing = unlooked_.find(area.where);
        if (!area.failure.empty() && failing == unlooked_.end()) {
            unlooked_.insert(area.where);
            log_.Say(area.where + " could not look (" + area.failure +
                     "): its hosts are not counted as missed");
        } else if (area.failure.empty() && failing != unlooked_.end()) {
            unlooked_.erase(failing);
            log_.Say(area.where + " looks again: its hosts are counted as usual");
        }
    }
    return DeriveChanges(*state_, scan.rows, scan.started, settings_.goneAfter, scan.areas,
                         scan.watch);
}

// After a write: the retention, and the log told when the spool has been emptied. Old scans are
// counted back from the history's own time or from now, whichever is earlier: a clock that
// jumped ahead never takes the history with it.
void InventoryRecorder::Written(const Pending& item) {
    TellServer();
    // A quiet watch record added no record: the next write that does prunes.
    if (!item.derivation->quiet) {
        const Seconds historyTime =
            item.derivation->historyTime != 0 ? item.derivation->historyTime : item.scan.started;
        const Seconds from = std::min(historyTime, static_cast<Seconds>(std::time(nullptr)));
        const StoreStatus pruned = store_->Prune(
            settings_.site, from - settings_.keepDays * kSecondsPerDay, kMostScansPrunedAtOnce);
        if (!pruned.ok()) {
            Tell("could not remove old scans", pruned);
            ForgetBrokenConnection(pruned);
        }
    }
    if (!spool_ || spool_->empty()) {
        TellRecovered();
    }
}

// The store failed: what is queued goes to the spool behind what is there, and the store is
// tried again after the retry interval, or when a scan comes.
void InventoryRecorder::Away(Tells& tells) {
    away_ = true;
    retryAt_ = std::chrono::steady_clock::now() + settings_.retryInterval;
    MoveQueueToSpool(tells);
}

void InventoryRecorder::MoveQueueToSpool(Tells& tells) {
    if (!spool_) {
        return;  // tried one by one, as they come
    }
    while (!queue_.empty()) {
        Pending& item = queue_.front();
        if (!item.applied) {
            --underived_;
        }
        ToSpool(item, item.applied);
        if (item.applied && !item.derivation->changes.empty()) {
            tells.emplace_back(item.scan, item.derivation->changes);
        }
        queue_.pop_front();
    }
}

// Appends a scan to the spool: with its derivation when that is in the state (a derivation
// made from the state later is made again after the scans before it), else without.
ScanSpool::Appended InventoryRecorder::Append(const Pending& item, bool told) {
    SpooledScan spooled{item.scan, item.applied ? item.derivation : std::nullopt, told, item.tried};
    ScanSpool::Appended appended = spool_->Append(spooled);
    if (appended.dropped > 0) {
        Dropped(appended.dropped);
    }
    if (appended.number) {
        spoolFault_.reset();
    } else if (!appended.error.empty()) {
        TellSpool(appended.error);
    }
    return appended;
}

// The scan to the spool, or lost when there is none or it cannot be written.
std::optional<ScanSpool::Number> InventoryRecorder::ToSpool(Pending& item, bool told) {
    if (spool_ && !Foldable(item)) {
        const ScanSpool::Appended appended = Append(item, told);
        if (appended.number || appended.error.empty()) {
            return appended.number;
        }
    }
    Lose(item);
    return std::nullopt;
}

// A quiet watch record whose derivation the state has: all it holds is the times its hosts were
// heard, which the next write (of every host) carries. It never goes to the spool, so that a
// long outage fills the spool with what the network said, not with how often.
bool InventoryRecorder::Foldable(const Pending& item) {
    return item.applied && item.derivation && item.derivation->quiet;
}

// A scan that is not recorded. Its derivation stays in the state, so that the next write brings
// the hosts up to it.
void InventoryRecorder::Lose(Pending& item) {
    if (Foldable(item)) {
        resync_ = true;  // folded into the next write, which writes every host
        return;
    }
    if (item.derivation && !item.applied && state_) {
        ApplyDerivation(*state_, *item.derivation);
        item.applied = true;
    }
    ++notRecorded_;
    resync_ = resync_ || item.applied;
}

void InventoryRecorder::Dropped(std::size_t scans) {
    dropped_ += scans;
    resync_ = true;
    if (!droppedTold_) {
        droppedTold_ = true;
        log_.Say(spool_->path() + " is full (at most " +
                 std::to_string(settings_.spoolLimits.mostScans) + " scans and " +
                 BytesText(settings_.spoolLimits.mostBytes) +
                 "): the oldest spooled scans are dropped");
    }
}

void InventoryRecorder::TellSpool(const std::string& error) {
    if (spoolFault_ == error) {
        return;
    }
    spoolFault_ = error;
    log_.Say(spool_->path() + ": " + error + "; the scans that cannot be written to " +
             opener_.Name() + " are lost");
}

void InventoryRecorder::RunTells(const Tells& tells) {
    if (afterScan_) {
        for (const auto& [scan, changes] : tells) {
            afterScan_(scan, changes);
        }
    }
}

bool InventoryRecorder::StateKnown() {
    std::lock_guard lock(mutex_);
    return state_.has_value();
}

StoreStatus InventoryRecorder::WriteChecked(const Pending& item) {
    StoreStatus status = Write(item);
    if (status.fault == StoreFault::kDamaged && Recover(status)) {
        status = Write(item);
    }
    if (!status.ok()) {
        Tell("could not write", status);
        ForgetBrokenConnection(status);
    }
    return status;
}

// A connection to a server that broke stays broken: the next try connects anew.
void InventoryRecorder::ForgetBrokenConnection(const StoreStatus& status) {
    if (status.fault == StoreFault::kUnreachable) {
        store_.reset();
    }
}

StoreStatus InventoryRecorder::Write(const Pending& item) {
    std::vector<HostState> allHosts;
    std::vector<std::pair<std::string, AddressState>> allAddresses;
    bool resync = false;
    {
        std::lock_guard lock(mutex_);
        resync = resync_ && state_;
        if (resync) {
            SiteState all = *state_;
            if (!item.applied) {
                ApplyDerivation(all, *item.derivation);
            }
            for (const auto& [identity, host] : all.hosts) {
                allHosts.push_back(host);
            }
            allAddresses.assign(all.addresses.begin(), all.addresses.end());
        }
    }
    const Derivation& d = *item.derivation;
    const ScanWrite write{item.scan,
                          d.changes,
                          resync ? allHosts : d.hosts,
                          resync ? allAddresses : d.addresses,
                          item.redelivery,
                          d.historyTime,
                          d.quiet};
    const StoreStatus status = store_->WriteScan(write);
    if (status.ok() && resync) {
        std::lock_guard lock(mutex_);
        resync_ = false;
    }
    return status;
}

// The store open, and with `needState` the site's state read from it.
bool InventoryRecorder::EnsureOpen(bool needState) {
    const StoreOpener::Check check =
        store_ ? opener_.CheckStore(*store_) : StoreOpener::Check::kCurrent;
    if (check == StoreOpener::Check::kReplaced) {
        // Removed or replaced under the daemon: the file at the name is the one to write.
        store_.reset();
        log_.Say(opener_.Name() + " was removed or replaced: it is opened again");
        std::lock_guard lock(mutex_);
        resync_ = true;
    } else if (check == StoreOpener::Check::kDamaged) {
        // SQLite would go on from its cache and checkpoint its pages into the garbage.
        if (!Recover({StoreFault::kDamaged, kOverwrittenMessage})) {
            return false;
        }
    }
    if (!store_) {
        StoreStatus status;
        store_ = opener_.Open(status);
        if (!store_) {
            if (status.fault != StoreFault::kDamaged) {
                Tell("could not open", status);
                return false;
            }
            if (!Recover(status)) {
                return false;
            }
        }
    }
    if (!needState || StateKnown()) {
        return true;
    }
    SiteState state;
    StoreStatus status = store_->LoadSite(settings_.site, state);
    if (status.fault == StoreFault::kDamaged && Recover(status)) {
        state = SiteState{};
        status = store_->LoadSite(settings_.site, state);
    }
    if (!status.ok()) {
        store_.reset();
        Tell("could not read", status);
        return false;
    }
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    return true;
}

// A damaged store is put aside and a new one started; the state in memory fills it.
bool InventoryRecorder::Recover(const StoreStatus& damaged) {
    store_.reset();
    std::string error;
    const std::optional<std::string> aside = opener_.SetAsideDamaged(error);
    if (!aside) {
        Tell("could not be moved aside (" + error + ")", damaged);
        return false;
    }
    log_.Say(opener_.Name() + " is damaged (" + damaged.message + "): moved aside to " + *aside +
             ", a new one is started");
    told_.reset();
    StoreStatus status;
    store_ = opener_.Open(status);
    if (!store_) {
        Tell("could not open", status);
        return false;
    }
    std::lock_guard lock(mutex_);
    resync_ = true;
    return true;
}

void InventoryRecorder::Tell(const std::string& what, const StoreStatus& status) {
    if (told_ == status.fault) {
        return;  // said already; it is said again once it has gone away
    }
    told_ = status.fault;
    bool spooling = false;
    {
        std::lock_guard lock(mutex_);
        spooling = spool_ && !spoolFault_;
        spoolTold_ = spoolTold_ || spooling;
    }
    log_.Say(opener_.Name() + ": " + what + ": " + status.message +
             (spooling ? "; the scans are spooled to " + spool_->path() + " until it can be written"
                       : "; the scans are not recorded until it can be written"));
}

// Of several servers, the one written to, whenever that is another than before (a failover).
void InventoryRecorder::TellServer() {
    const std::string server = store_ ? store_->ConnectedServer() : std::string();
    if (server.empty() || server == server_) {
        return;
    }
    log_.Say(opener_.Name() + ": writing to " + server +
             (server_.empty() ? "" : " (before: " + server_ + ")"));
    server_ = server;
}

// Once written again with the spool empty: what became of the scans meanwhile, in one line.
void InventoryRecorder::TellRecovered() {
    std::vector<std::string> parts;
    {
        std::lock_guard lock(mutex_);
        if (delivered_ > 0) {
            parts.push_back(
                Scans(delivered_, " spooled scan delivered", " spooled scans delivered") +
                (server_.empty() ? "" : " to " + server_));
        }
        if (dropped_ > 0) {
            parts.push_back(DroppedText(dropped_));
        }
        if (notRecorded_ > 0) {
            parts.push_back(
                Scans(static_cast<std::size_t>(notRecorded_), " scan was", " scans were") +
                " not recorded");
        }
        delivered_ = 0;
        dropped_ = 0;
        notRecorded_ = 0;
        spoolTold_ = false;
        droppedTold_ = false;
    }
    std::string line;
    for (const std::string& part : parts) {
        line += (line.empty() ? "" : "; ") + part;
    }
    if (told_) {
        told_.reset();
        log_.Say(opener_.Name() + " is written again" + (line.empty() ? "" : "; " + line));
    } else if (!parts.empty()) {
        log_.Say(opener_.Name() + ": " + line +
                 (parts.size() == 1 && parts[0].ends_with("not recorded")
                      ? ": the scans before them took too long to write"
                      : ""));
    }
}

}  // namespace nodulex::history
