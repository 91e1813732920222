// Service threads run above ordinary work where the system lets them.
#pragma once

namespace nodulex {

// Best effort: without the right to raise priority the thread simply keeps its own.
void RaiseThreadPriority();

}  // namespace nodulex
