/*
 * The handler only records the signal and posts a semaphore; a detached thread wakes on it, spools
 * the history, then raises the same signal under its default action.
 */
#include "daemon/stop_signals.h"

#include <semaphore.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

#include "daemon/scan_history.h"

namespace nodulex {

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGTERM, SIGINT};

sem_t stopRequested;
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
    std::thread([&history] {
        while (sem_wait(&stopRequested) != 0 && errno == EINTR) {
        }
        history.SpoolBeforeStop();
        const int signal = stopSignal;
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        // The thread inherits its creator's signal mask; were the signal blocked there, raise
        // would leave it pending and the process running.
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
