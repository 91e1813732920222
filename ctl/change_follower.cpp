#include "ctl/change_follower.h"

#include <algorithm>
#include <thread>

namespace nodulex::ctl {

namespace {

// Sleeps up to `span`, in short steps so that a stop is seen soon.
void Pause(std::chrono::milliseconds span, const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (!stop) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        std::this_thread::sleep_for(std::min(left, kStopCheck));
    }
}

// Waits for the store to tell of changes, or for the poll interval; a failed wait is a failed
// store.
history::StoreStatus Await(history::InventoryStore& store, std::chrono::milliseconds span,
                           const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (!stop) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        bool told = false;
        const history::StoreStatus status = store.AwaitChanges(std::min(left, kStopCheck), told);
        if (!status.ok() || told) {
            return status;
        }
    }
    return history::StoreStatus::Ok();
}

std::string Seconds(std::chrono::milliseconds span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

}  // namespace

FollowEnd FollowChanges(const FollowSettings& settings, const FollowHooks& hooks,
                        const std::atomic<bool>& stop) {
    std::unique_ptr<history::InventoryStore> store;
    std::optional<std::int64_t> last;  // the place: nothing after it has been printed
    std::chrono::milliseconds retry = kFirstRetryWait;
    std::string outage;  // what the last failure said; told once until it passes
    const auto fail = [&](const std::string& what) {
        store.reset();
        if (what != outage) {
            hooks.note(what + "; trying again (every " + Seconds(retry) + " at first, then up to " +
                       Seconds(kMostRetryWait) + ")");
            outage = what;
        }
        Pause(retry, stop);
        retry = std::min(retry * 2, kMostRetryWait);
    };
    std::vector<history::ChangeRecord> changes;
    while (!stop) {
        if (store && hooks.replaced()) {
            hooks.note("the database was replaced; reading the new one after the changes printed");
            store.reset();
        }
        if (!store) {
            history::StoreStatus status;
            store = hooks.open(status);
            if (!store) {
                if (!last && status.fault == history::StoreFault::kCannotOpen) {
                    last = 0;  // no database yet: every change it will get is still to come
                }
                fail("cannot open the database: " + status.message);
                continue;
            }
        }
        history::StoreStatus status;
        if (!last) {
            // The newest change first, then the backlog: a change recorded between the two is
            // in the backlog and never printed again.
            std::int64_t newest = 0;
            status = store->LastChangeId(newest);
            if (status.ok() && settings.since) {
                status = store->ChangesSince(*settings.since, settings.site, changes);
                for (const history::ChangeRecord& change : changes) {
                    newest = std::max(newest, change.id);
                }
            } else {
                changes.clear();
            }
            if (status.ok()) {
                last = newest;
            }
        } else {
            std::int64_t next = *last;
            status = store->ChangesAfter(*last, settings.site, changes, next);
            if (status.ok()) {
                last = next;
            }
        }
        if (!status.ok()) {
            fail("cannot read the database: " + status.message);
            continue;
        }
        if (!outage.empty()) {
            hooks.note("reading the database again");
            outage.clear();
        }
        retry = kFirstRetryWait;
        if (!changes.empty() && !hooks.print(changes)) {
            return FollowEnd::kOutputFailed;
        }
        if (status = Await(*store, settings.pollInterval, stop); !status.ok()) {
            fail("lost the database: " + status.message);
        }
    }
    return FollowEnd::kStopped;
}

}  // namespace nodulex::ctl
