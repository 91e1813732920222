// One request to the daemon over one TCP connection, with time limits: connect, send the command
// block, then receive a file (Get, See) or send one (Put), or nothing (Run).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nodulex::ctl {

// The most a daemon's answer may hold: results of 2048 rows and profiles are far smaller.
inline constexpr std::size_t kMaxAnswerBytes = 4 << 20;

enum class Outcome {
    Done,
    NoConnection,  // the connection could not be made (refused, unreachable, time ran out)
    TimedOut,      // connected, but the daemon sent nothing within the time limit
    NoAnswer,      // the daemon closed the connection without sending anything
    Broken,        // the answer broke off or is no chunk stream
};

struct Exchange {
    Outcome outcome = Outcome::Done;
    std::string data;    // the file received
    std::string detail;  // why it failed, for the operator
};

struct Server {
    sockaddr_in address{};  // address and port set
    int timeoutMs = 0;      // for the connection and for each wait for data
};

// "Get" or "See": the file that the daemon sends.
Exchange Fetch(const Server& server, std::string_view word, std::string_view password);
// "Put" with the file's bytes, or "Run" with none. Done once the daemon has closed the
// connection (or the time ran out after everything was sent); the daemon never answers, so a
// refused password is not seen here.
Exchange Send(const Server& server, std::string_view word, std::string_view password,
              std::span<const uint8_t> file);

// "127.0.0.1 port 7650", for messages.
std::string Describe(const Server& server);

}  // namespace nodulex::ctl
