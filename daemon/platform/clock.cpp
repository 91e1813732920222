/*
 * Hands every caller the same steady clock, built on first use.
 */
#include "daemon/platform/clock.h"

namespace nodulex {

Clock& MachineClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace nodulex
