#include "history/inventory_recorder.h"

#include <utility>

namespace nodulex::history {

namespace {

constexpr char kOverwrittenMessage[] = "something wrote over it: it no longer starts as a database";

}  // namespace

InventoryRecorder::InventoryRecorder(RecorderSettings settings, StoreOpener& opener,
                                     HistoryLog& log, AfterScan afterScan)
    : settings_(std::move(settings)),
      opener_(opener),
      log_(log),
      afterScan_(std::move(afterScan)) {}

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
    }
    writer_ = std::thread([this] { Run(); });
}

InventoryRecorder::Ticket InventoryRecorder::Derive(ScanRecord scan) {
    Ticket ticket;
    ticket.scan_ = std::move(scan);
    ticket.scan_.site = settings_.site;
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kFirstOpenWait, [&] { return firstOpenDone_ || !started_; });
    // Scans the writer still has to derive come first: the state moves in the scans' order.
    if (state_ && underived_ == 0) {
        ticket.derivation_ =
            DeriveChanges(*state_, ticket.scan_.rows, ticket.scan_.started, settings_.goneAfter);
        ApplyDerivation(*state_, *ticket.derivation_);
    }
    return ticket;
}

void InventoryRecorder::Submit(Ticket ticket) {
    {
        std::lock_guard lock(mutex_);
        while (queue_.size() >= std::max<std::size_t>(settings_.queueLimit, 1)) {
            // The writer is stuck: the oldest scan gives way. Its effect on the hosts is in the
            // state already when it was derived; the next write brings the store up to it.
            if (!queue_.front().derivation) {
                --underived_;
            }
            queue_.pop_front();
            ++notRecorded_;
            resync_ = true;
        }
        if (!ticket.derivation_) {
            ++underived_;
        }
        queue_.push_back({std::move(ticket.scan_), std::move(ticket.derivation_)});
    }
    changed_.notify_all();
}

bool InventoryRecorder::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !busy_; });
}

void InventoryRecorder::Run() {
    EnsureOpen();
    std::unique_lock lock(mutex_);
    firstOpenDone_ = true;
    changed_.notify_all();
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopped, and everything queued is written
        }
        Pending item = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        Process(item);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void InventoryRecorder::Process(Pending& item) {
    const bool open = EnsureOpen();
    {
        std::lock_guard lock(mutex_);
        if (!item.derivation) {
            --underived_;
            if (state_) {
                item.derivation =
                    DeriveChanges(*state_, item.scan.rows, item.scan.started, settings_.goneAfter);
                ApplyDerivation(*state_, *item.derivation);
            }
        }
        if (!item.derivation || !open) {
            // Without a state there is nothing to derive from; without a store nowhere to write.
            ++notRecorded_;
            resync_ = resync_ || item.derivation.has_value();
        }
    }
    if (item.derivation && open) {
        StoreStatus status = Write(item);
        if (status.fault == StoreFault::kDamaged && Recover(status)) {
            status = Write(item);
        }
        if (status.ok()) {
            TellRecovered();
            const StoreStatus pruned = store_->Prune(
                settings_.site, item.scan.started - settings_.keepDays * kSecondsPerDay,
                kMostScansPrunedAtOnce);
            if (!pruned.ok()) {
                Tell("could not remove old scans", pruned);
            }
        } else {
            Tell("could not write", status);
            std::lock_guard lock(mutex_);
            ++notRecorded_;
            resync_ = true;
        }
    }
    if (afterScan_ && item.derivation && !item.derivation->changes.empty()) {
        afterScan_(item.scan, item.derivation->changes);
    }
}

StoreStatus InventoryRecorder::Write(const Pending& item) {
    std::vector<HostState> allHosts;
    std::vector<std::pair<std::string, AddressState>> allAddresses;
    bool resync = false;
    {
        std::lock_guard lock(mutex_);
        resync = resync_;
        if (resync && state_) {
            for (const auto& [identity, host] : state_->hosts) {
                allHosts.push_back(host);
            }
            allAddresses.assign(state_->addresses.begin(), state_->addresses.end());
        }
    }
    const Derivation& d = *item.derivation;
    const ScanWrite write{item.scan, d.changes, resync ? allHosts : d.hosts,
                          resync ? allAddresses : d.addresses};
    const StoreStatus status = store_->WriteScan(write);
    if (status.ok() && resync) {
        std::lock_guard lock(mutex_);
        resync_ = false;
    }
    return status;
}

bool InventoryRecorder::EnsureOpen() {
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
        return Recover({StoreFault::kDamaged, kOverwrittenMessage});
    }
    if (store_) {
        return true;
    }
    StoreStatus status;
    store_ = opener_.Open(status);
    if (!store_) {
        if (status.fault == StoreFault::kDamaged) {
            return Recover(status);
        }
        Tell("could not open", status);
        return false;
    }
    bool loaded = false;
    {
        std::lock_guard lock(mutex_);
        loaded = state_.has_value();
    }
    if (!loaded) {
        SiteState state;
        status = store_->LoadSite(settings_.site, state);
        if (!status.ok()) {
            if (status.fault == StoreFault::kDamaged) {
                return Recover(status);
            }
            store_.reset();
            Tell("could not read", status);
            return false;
        }
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }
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
    if (!state_) {
        state_ = SiteState{};
    }
    resync_ = true;
    return true;
}

void InventoryRecorder::Tell(const std::string& what, const StoreStatus& status) {
    if (told_ == status.fault) {
        return;  // said already; it is said again once it has gone away
    }
    told_ = status.fault;
    log_.Say(opener_.Name() + ": " + what + ": " + status.message +
             "; the scans are not recorded until it can be written");
}

void InventoryRecorder::TellRecovered() {
    int lost = 0;
    {
        std::lock_guard lock(mutex_);
        lost = notRecorded_;
        notRecorded_ = 0;
    }
    const std::string scans =
        std::to_string(lost) + (lost == 1 ? " scan was" : " scans were") + " not recorded";
    if (told_) {
        told_.reset();
        log_.Say(opener_.Name() + " is written again" + (lost > 0 ? "; " + scans : ""));
    } else if (lost > 0) {
        log_.Say(opener_.Name() + ": " + scans + ": the scans before them took too long to write");
    }
}

}  // namespace nodulex::history
