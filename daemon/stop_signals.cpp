#include "daemon/stop_signals.h"

#include <semaphore.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

#include "daemon/scan_history.h"

namespace nodulex {

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGTERM, SIGINT};

// How long the scans waiting for the database may take to reach the spool before the daemon
// ends anyway: a stop takes less than 5 s, whatever a file or the database does.
constexpr int kMostSpoolSeconds = 3;

sem_t stopRequested;
sem_t spooled;
volatile std::sig_atomic_t stopSignal = 0;

// Only what is safe in a handler: the thread below does the work.
extern "C" void OnStopSignal(int signal) {
    // Only the first signal counts: SIGINT during the spooling after SIGTERM changes nothing.
    if (stopSignal == 0) {
        stopSignal = signal;
        sem_post(&stopRequested);
    }
}

}  // namespace

void SpoolHistoryOnStop(ScanHistory& history) {
    sem_init(&stopRequested, 0, 0);
    sem_init(&spooled, 0, 0);
    std::thread([&history] {
        while (sem_wait(&stopRequested) != 0 && errno == EINTR) {
        }
        // Whatever holds the history (a file, a disk, a server) never holds up the stop.
        std::thread([&history] {
            history.SpoolBeforeStop();
            sem_post(&spooled);
        }).detach();
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += kMostSpoolSeconds;
        while (sem_clockwait(&spooled, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
        }
        const int signal = stopSignal;
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
    }).detach();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace nodulex
