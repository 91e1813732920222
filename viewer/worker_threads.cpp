/*
 * Runs two threads that each loop on an event and pass the request to FetchResults or RunScan,
 * with one cancel descriptor between them. The threads hold the state and the sink by reference,
 * so both must outlive the join in Stop.
 */
#include "viewer/worker_threads.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "viewer/fetch_thread.h"
#include "viewer/run_thread.h"

namespace nodulex::viewer {

bool WorkerThreads::Start(ViewerState& state, NotificationSink& sink) {
    if (started()) {
        return true;
    }
    state_ = &state;
    cancelFd_ = eventfd(0, EFD_CLOEXEC);
    try {
        fetchThread_ = std::thread([this, &state, &sink] {
            for (;;) {
                state.fetchEvent.Wait();
                if (stopping_) {
                    return;
                }
                FetchResults(state, sink, cancelFd_);
            }
        });
        runThread_ = std::thread([this, &state, &sink] {
            for (;;) {
                state.runEvent.Wait();
                if (stopping_) {
                    return;
                }
                RunScan(state, sink, cancelFd_);
            }
        });
    } catch (const std::system_error&) {
        // The first thread may already be waiting when the second cannot be made; Stop wakes and
        // joins it.
        Stop();
        return false;
    }
    return true;
}

WorkerThreads::~WorkerThreads() {
    Stop();
}

void WorkerThreads::Stop() {
    if (state_ == nullptr) {
        return;
    }
    // Set before the events are posted: a woken worker tests the flag right after its wait and
    // would otherwise take the wake-up for a request.
    stopping_ = true;
    if (cancelFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(cancelFd_, &one, sizeof one);
    }
    state_->fetchEvent.Post();
    state_->runEvent.Post();
    if (fetchThread_.joinable()) {
        fetchThread_.join();
    }
    if (runThread_.joinable()) {
        runThread_.join();
    }
    // Closed only after both joins, since a worker may use the descriptor until it ends.
    if (cancelFd_ >= 0) {
        close(cancelFd_);
        cancelFd_ = -1;
    }
    state_ = nullptr;
}

}  // namespace nodulex::viewer
