// The daemon's two TCP servers: the configuration port ("Get", "Put") and the view port ("Run",
// "See"). Each connection carries one command block and at most one file.
#pragma once

#include <sysexits.h>

#include <cstdint>

#include "daemon/daemon_state.h"

namespace nodulex {

inline constexpr char kConfigService[] = "NodulexC";
inline constexpr char kViewService[] = "NodulexV";
// The daemon's status when a port cannot be served: a failure for whoever started it (systemd
// shows it as "UNAVAILABLE" and restarts the service).
inline constexpr int kPortFailureExitCode = EX_UNAVAILABLE;

// A listening socket on `listenAddress` (network byte order; 0 is every local address) at the
// service's port, or the daemon ends with the service's message ("Can not found ... port",
// "Can not bind to ... port") and kPortFailureExitCode. The first port that fails ends the daemon:
// a second failure, or a success, that comes after it prints nothing.
int OpenServicePort(const char* service, int backlog, uint32_t listenAddress);
// The next connection of `listener`, on which a send fails when the client has not taken it
// within kSendWaitMs. Failed accepts are passed over; when the process is out of descriptors or
// memory the listener pauses briefly instead of spinning.
int AcceptConnection(int listener);

// Thread bodies; they return only by ending the daemon.
[[noreturn]] void ConfigPortServer(DaemonState& state);
[[noreturn]] void ViewPortServer(DaemonState& state);
[[noreturn]] void ServeConfigPort(DaemonState& state, int listener);
[[noreturn]] void ServeViewPort(DaemonState& state, int listener);

// One connection of each port; both close the connection. `countedAtAccept`: the accept loop
// has already counted the configuration connection as one that may bring settings.
void HandleConfigConnection(DaemonState& state, int connection, bool countedAtAccept = false);
void HandleViewConnection(DaemonState& state, int connection);

// After a "Put" was loaded: applies the requested interfaces at once when no scan is requested
// or running and the settings are not busy, or leaves them pending for the end of the scan.
// The decision and the claim of `settingsBusy` are one step against the scan thread's own test.
// Returns whether they were applied at once.
bool ApplyOrDefer(DaemonState& state);

// Settings read anew from the settings file go the way of a "Put": one transfer at a time, the
// scalars at once, the interfaces applied now or after the running scan, NODULEX.INI rewritten.
void TakeReloadedSettings(DaemonState& state, const ScanSettings& settings,
                          const RequestedInterfaces& requested);

}  // namespace nodulex
