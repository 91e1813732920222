/*
 * Waits on one descriptor with ppoll against a fixed steady-clock deadline, and decodes single
 * hexadecimal digits.
 */
#include "common/readiness.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace nodulex {

int WaitReadable(int fd, int timeoutMs) {
    return WaitReadable(fd, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
}

int WaitReadable(int fd, std::chrono::microseconds timeout) {
    // ppoll ignores a negative descriptor and would sit out the whole timeout, so it is refused
    // here.
    if (fd < 0) {
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::microseconds(0));
    for (;;) {
        // Recomputed on each pass so that repeated signals cannot stretch the wait; clamped at 0
        // because a negative timespec is an error. 2.5 s left becomes 2 s and 500000000 ns.
        const auto left = std::max(deadline - Clock::now(), Clock::duration(0));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
        pollfd entry{fd, POLLIN, 0};
        const int ready = ppoll(&entry, 1, &wait, nullptr);
        if (ready >= 0) {
            return ready;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace nodulex
