// The ping phase: one ICMP echo range, one address at a time or, with a probe window, many at
// once; the rows are the same either way.
#pragma once

#include "daemon/daemon_state.h"

namespace nodulex {

// Appends the range's separator row and one row per address that answered.
void PingSweep(DaemonState& state, int rangeIndex);

}  // namespace nodulex
