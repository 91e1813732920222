// Opening the one TCP connection of a request to the daemon.
#pragma once

#include <netinet/in.h>

namespace nodulex {

// Connects a stream socket to `address` and returns it (blocking, close-on-exec), or -1 when
// the connection fails. The wait for the connection has no time limit of its own; when
// `cancelFd` is given (an eventfd or pipe), it ends as a failure as soon as that becomes
// readable, so that a program can stop a worker stuck on an unreachable host.
int ConnectToServer(const sockaddr_in& address, int cancelFd = -1);

}  // namespace nodulex
