// Waiting for a descriptor to become readable, the one way every socket of the system does it.
#pragma once

#include <chrono>

namespace nodulex {

// Waits at most `timeoutMs` (negative counts as 0) for `fd` to become readable, restarting
// after a signal with the time that is left. > 0 readable (or at its end), 0 when the time
// passed, < 0 on error.
int WaitReadable(int fd, int timeoutMs);
// The same to the microsecond, for waits shorter than a millisecond (a sweep's pace).
int WaitReadable(int fd, std::chrono::microseconds timeout);

// The value of one hexadecimal digit, either case; -1 for any other character.
int HexDigitValue(char c);

}  // namespace nodulex
