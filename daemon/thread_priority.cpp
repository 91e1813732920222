#include "daemon/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nodulex {

namespace {
constexpr int kServiceNice = -5;  // above ordinary work, far from the real-time end
}

void RaiseThreadPriority() {
    // On Linux a nice value set by thread id applies to that thread alone.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, thread, kServiceNice);
}

}  // namespace nodulex
