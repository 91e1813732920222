// The time the sweeps keep their deadlines and their pace by; tests drive a clock of their own.
#pragma once

#include <chrono>

namespace nodulex {

class Clock {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() = 0;
};

class SteadyClock : public Clock {
  public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
};

// The machine's monotonic clock, one for the whole process.
Clock& MachineClock();

}  // namespace nodulex
