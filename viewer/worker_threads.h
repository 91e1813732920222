// The viewer's two worker threads. Each waits for its event and carries out one request at a
// time, so a request made while one of its kind is still running is absorbed by it.
#pragma once

#include <atomic>
#include <thread>

#include "viewer/notifications.h"
#include "viewer/viewer_state.h"

namespace nodulex::viewer {

class WorkerThreads {
  public:
    WorkerThreads() = default;
    // Stops both threads: a request being carried out ends first (a connection still being
    // made is given up), a pending one is dropped.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts the fetch thread, then the run thread. Returns false when they could not be made.
    bool Start(ViewerState& state, NotificationSink& sink);
    bool started() const { return fetchThread_.joinable(); }

  private:
    void Stop();

    ViewerState* state_ = nullptr;
    std::atomic<bool> stopping_{false};
    int cancelFd_ = -1;  // readable once stopping
    std::thread fetchThread_;
    std::thread runThread_;
};

}  // namespace nodulex::viewer
