/*
 * Clears away temporaries of interrupted rewrites by walking a folder and matching names.
 * RemoveTemporariesIn does the walk: TemporaryBase takes each entry name apart, the caller's
 * predicate judges the base, and only regular files are unlinked. RemoveLeftoverTemporaries runs
 * it on the working directory for the fixed names, then on the folders of the two report paths.
 */
#include "daemon/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/profile_store.h"
#include "daemon/daemon_state.h"
#include "daemon/report_file.h"
#include "daemon/scan_completion.h"
#include "daemon/scan_history.h"

namespace nodulex {
namespace {

// The temporaries of the file a report path names, in that file's folder.
void RemoveTemporariesOfPath(const char (&path)[kPathSize]) {
    const std::string fileName(FieldText(path));
    if (fileName.empty()) {
        return;
    }
    const std::string target = ReplaceTarget(fileName);
    // Splits at the last slash: "out/net.htm" gives folder "out" and base "net.htm", a bare
    // "net.htm" gives ".", and "/net.htm" needs "/" spelled out because nothing precedes its
    // slash.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    RemoveTemporariesIn(folder, kTemporaryInfix,
                        [&](std::string_view name) { return name == base; });
}

}  // namespace

int RemoveTemporariesIn(const std::string& folder, std::string_view infix,
                        const std::function<bool(std::string_view base)>& isOurs) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    const int fd = dirfd(dir);
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(dir)) {
        const std::optional<std::string_view> base = TemporaryBase(entry->d_name, infix);
        struct stat info {};
        // A folder or a link of such a name is not one the daemon made.
        if (base && isOurs(*base) && fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            leftovers.emplace_back(entry->d_name);
        }
    }
    int removed = 0;
    // Unlinking waits until the walk is over, since what readdir returns for a folder changed
    // meanwhile is unspecified. A file that cannot be removed is skipped and not counted.
    for (const std::string& name : leftovers) {
        removed += unlinkat(fd, name.c_str(), 0) == 0 ? 1 : 0;
    }
    closedir(dir);
    return removed;
}

// A temporary still being written looks just like a leftover here, so this has to run before
// anything starts rewriting these files.
void RemoveLeftoverTemporaries(const ScanSettings& settings) {
    RemoveTemporariesIn(".", kTemporaryInfix, IsPerScanLogName);
    RemoveTemporariesIn(".", kProfileTemporaryInfix, [](std::string_view base) {
        return base == kMainProfile || base == kTransferProfile;
    });
    RemoveTemporariesIn(".", kTemporaryInfix, [](std::string_view base) {
        return base == kChangesFile || base == kChangeProgramFile;
    });
    RemoveTemporariesOfPath(settings.HTMLpath);
    RemoveTemporariesOfPath(settings.TEXTpath);
}

}  // namespace nodulex
