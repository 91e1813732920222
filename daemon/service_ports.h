// The daemon's two TCP servers.
#pragma once

#include "daemon/daemon_state.h"

namespace nodulex {

inline constexpr char kConfigService[] = "NodulexC";
inline constexpr char kViewService[] = "NodulexV";
inline constexpr int kConfigBacklog = 0;
inline constexpr int kViewBacklog = 1024;
// How long a client may take to send its command block after connecting. Clients send it
// right after the connection is made; five seconds covers a slow link and keeps a silent
// client from holding the configuration port or a view thread for long.
inline constexpr int kCommandWaitMs = 5000;

// A listening socket on any local address at the service's port, or the daemon ends with the
// service's message ("Can not found ... port", "Can not bind to ... port") and exit code 0.
int OpenServicePort(const char* service, int backlog);

// Thread bodies; they return only by ending the daemon.
[[noreturn]] void ConfigPortServer(DaemonState& state);
[[noreturn]] void ViewPortServer(DaemonState& state);
[[noreturn]] void ServeConfigPort(DaemonState& state, int listener);
[[noreturn]] void ServeViewPort(DaemonState& state, int listener);

// One connection of each port; both close the connection.
void HandleConfigConnection(DaemonState& state, int connection);
void HandleViewConnection(DaemonState& state, int connection);

}  // namespace nodulex
