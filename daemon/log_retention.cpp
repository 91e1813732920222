#include "daemon/log_retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>

#include "daemon/daemon_state.h"
#include "daemon/operator_note.h"
#include "daemon/scan_completion.h"

namespace nodulex {

namespace {

// The per-scan logs of an open folder, newest first: the name's "%Y%m%d-%H%M%S" sorts by time.
std::vector<std::string> PerScanLogsNewestFirst(DIR* dir) {
    const int fd = dirfd(dir);
    std::vector<std::string> logs;
    while (const dirent* entry = readdir(dir)) {
        struct stat info {};
        // A link of such a name is not a log the daemon wrote: neither it nor its target goes.
        if (IsPerScanLogName(entry->d_name) &&
            fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            logs.emplace_back(entry->d_name);
        }
    }
    std::sort(logs.begin(), logs.end(), std::greater<>());
    return logs;
}

}  // namespace

int RemoveOldPerScanLogs(const std::string& folder, int keep,
                         const std::vector<std::string>& spared) {
    if (keep <= kKeepAllLogs) {
        return 0;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    const std::vector<std::string> logs = PerScanLogsNewestFirst(dir);
    const auto isSpared = [&](const std::string& name) {
        return std::find(spared.begin(), spared.end(), name) != spared.end();
    };
    // The spared logs take their places first, so that a clock set back, which gives the
    // newest log the oldest name, never makes the daemon keep more than asked.
    std::size_t places = static_cast<std::size_t>(keep);
    places -= std::min<std::size_t>(places, std::count_if(logs.begin(), logs.end(), isSpared));

    int removed = 0;
    int failed = 0;
    std::string firstFailure;
    for (const std::string& name : logs) {
        if (isSpared(name)) {
            continue;
        }
        if (places > 0) {
            --places;
            continue;
        }
        // unlinkat removes the name itself: a link put there since the scan above goes, never
        // what it points to.
        if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) {
            ++removed;
        } else if (errno != ENOENT) {
            if (failed++ == 0) {
                firstFailure = name + ": " + std::strerror(errno);
            }
        }
    }
    closedir(dir);
    if (failed > 0) {
        // One line per pass, however many logs were stuck, so the journal is not flooded.
        NoteToOperator("cannot remove the old per-scan log " + firstFailure +
                       (failed > 1 ? " (and " + std::to_string(failed - 1) + " more)" : ""));
    }
    return removed;
}

void TrimPerScanLogs(DaemonState& state, const std::string& newest) {
    if (state.keepLogs == kKeepAllLogs) {
        return;
    }
    std::string published;
    {
        std::lock_guard lock(ProcessLock());
        published = state.lastLogName;
    }
    RemoveOldPerScanLogs(".", state.keepLogs, {newest, published});
}

}  // namespace nodulex
