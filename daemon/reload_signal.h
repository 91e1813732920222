// SIGHUP (systemctl reload) reads the settings file of --settings again: good settings replace
// the running ones as a "Put" would, a bad file is told in one line and changes nothing.
#pragma once

#include "daemon/daemon_state.h"

namespace nodulex {

// Installs the handler and starts the thread that reloads state.settingsFile on it. Call once,
// before the port threads start.
void ReloadSettingsOnHangUp(DaemonState& state);

}  // namespace nodulex
