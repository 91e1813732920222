// The gateway's dealings with the daemon: finding it, asking it for a scan and fetching its
// newest result. The socket implementation is the real one; tests and fuzzers may put another
// in its place.
#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

namespace nodulex {

enum class FetchOutcome {
    Received,       // the result file is in place
    ConnectFailed,  // "Error in connect."
    ReceiveFailed,  // "Error receive."; no file is left behind
};

class DaemonLink {
  public:
    virtual ~DaemonLink() = default;
    // The address of a dotted address or host name; std::nullopt when it cannot be resolved.
    virtual std::optional<sockaddr_in> Resolve(const std::string& host) = 0;
    // Sends "Run" with the password and closes; no reply is read. False when the connection
    // could not be opened.
    virtual bool SendRun(const sockaddr_in& server, std::string_view password) = 0;
    // Sends "See" with the password and receives the result file into `fileName`.
    virtual FetchOutcome FetchResultFile(const sockaddr_in& server, std::string_view password,
                                         const std::string& fileName) = 0;
};

class SocketDaemonLink final : public DaemonLink {
  public:
    std::optional<sockaddr_in> Resolve(const std::string& host) override;
    bool SendRun(const sockaddr_in& server, std::string_view password) override;
    FetchOutcome FetchResultFile(const sockaddr_in& server, std::string_view password,
                                 const std::string& fileName) override;
};

// A TCP connection to the daemon, or -1 when it cannot be opened.
int ConnectToDaemon(const sockaddr_in& server);

}  // namespace nodulex
