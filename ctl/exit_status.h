// nodulexctl's exit statuses, which scripts test.
#pragma once

namespace nodulex::ctl {

inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 1;         // usage error or invalid input
inline constexpr int kExitNoConnection = 2;  // cannot connect, or a time limit ran out
inline constexpr int kExitNoAnswer = 3;      // the daemon closed without answering
inline constexpr int kExitMalformed = 4;     // the daemon's answer is not what it should be
// The history queries: the database cannot be opened or read (the same status as no daemon to
// connect to: the source of the answer is not there).
inline constexpr int kExitNoDatabase = 2;

}  // namespace nodulex::ctl
