#include "daemon/descriptor_limit.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "daemon/operator_note.h"

namespace nodulex {

namespace {

// What start-up is taken to leave open when /proc cannot tell: the standard files, the
// neighbour cache's socket and some to spare.
constexpr int kAssumedOpenAtStart = 16;

// Set once by the start-up step, before any thread exists.
std::optional<rlim_t> startingLimit;

}  // namespace

int ViewConnectionCap(rlim_t limit, int openAtStart) {
    const long long usable = static_cast<long long>(std::min<rlim_t>(limit, INT_MAX));
    const long long left = usable - openAtStart - kScanDescriptorReserve - kOtherPortDescriptors;
    return static_cast<int>(
        std::clamp<long long>(left / kDescriptorsPerViewConnection, 1, kMaxViewConnections));
}

int PrepareDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return kMaxViewConnections;  // nothing to go by; the kernel refuses when it must
    }
    startingLimit = limit.rlim_cur;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const int open = CountOpenDescriptors();
    const int cap = ViewConnectionCap(limit.rlim_cur, open < 0 ? kAssumedOpenAtStart : open);
    if (cap < kMaxViewConnections) {
        NoteToOperator("only " + std::to_string(limit.rlim_cur) +
                       " open files are allowed (ulimit -n): the view port serves at most " +
                       std::to_string(cap) + (cap == 1 ? " connection" : " connections") +
                       " at once");
    }
    return cap;
}

rlim_t StartingDescriptorLimit() {
    if (startingLimit) {
        return *startingLimit;
    }
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

int CountOpenDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(folder)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(folder);
    return count - 1;  // the folder's own descriptor
}

bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

void TellOutOfDescriptors(bool& told, std::string_view what, int error) {
    if (told) {
        return;
    }
    told = true;
    NoteToOperator("could not open " + std::string(what) + ": " + std::strerror(error));
}

}  // namespace nodulex
