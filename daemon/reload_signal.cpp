#include "daemon/reload_signal.h"

#include <semaphore.h>
#include <signal.h>

#include <cerrno>
#include <thread>

#include "daemon/operator_note.h"
#include "daemon/service_ports.h"
#include "daemon/settings_file.h"

namespace nodulex {

namespace {

sem_t reloadRequested;

// Only what is safe in a handler: the thread below does the work.
extern "C" void OnHangUp(int) {
    sem_post(&reloadRequested);
}

void Reload(DaemonState& state) {
    std::string error;
    const std::optional<FileSettings> file = ReadSettingsFile(state.settingsFile, error);
    if (!file) {
        NoteToOperator(error + "; the settings in use stay");
        return;
    }
    NoteToOperator("settings read again from " + state.settingsFile);
    TakeReloadedSettings(state, file->settings, file->requested);
}

}  // namespace

void ReloadSettingsOnHangUp(DaemonState& state) {
    sem_init(&reloadRequested, 0, 0);
    std::thread([&state] {
        for (;;) {
            while (sem_wait(&reloadRequested) != 0 && errno == EINTR) {
            }
            // Signals that came while the file was read are answered by this one reading.
            while (sem_trywait(&reloadRequested) == 0) {
            }
            Reload(state);
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = OnHangUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

}  // namespace nodulex
