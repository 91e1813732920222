/*
 * Tests the files of an SQLite database by name and puts a stricter open in the place of SQLite's
 * own. GuardSqliteOpens keeps the default VFS's "open" in systemOpen and installs GuardedOpen,
 * which calls the kept one and then examines the descriptor it got. DatabaseFilesRefusal can give
 * its reason as text, while GuardedOpen can only fail with an errno.
 */
#include "history/sqlite_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/own_file.h"

namespace nodulex::history {

namespace {

// The names SQLite gives the files it keeps beside a database.
constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};
constexpr std::string_view kDeviceFolder = "/dev/";  // /dev/urandom, read for seeds

using OpenCall = int (*)(const char*, int, int);
OpenCall systemOpen = nullptr;

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

bool TakenForReading(const char* path, const struct stat& info) {
    return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ||
           (S_ISCHR(info.st_mode) && std::string_view(path).starts_with(kDeviceFolder));
}

int GuardedOpen(const char* path, int flags, int mode) {
    // With O_NONBLOCK, opening a FIFO to read returns at once instead of waiting for a writer.
    const int fd = systemOpen(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        return fd;
    }
    struct stat info {};
    const bool reading = (flags & O_ACCMODE) == O_RDONLY;
    // Testing the descriptor, not the name, examines the very file SQLite will use. O_RDWR counts
    // as writing here.
    const bool taken = fstat(fd, &info) == 0 &&
                       (reading ? TakenForReading(path, info) : !OwnFileRefusal(info).has_value());
    const int status = fcntl(fd, F_GETFL);
    if (!taken || status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<std::string> DatabaseFilesRefusal(const std::string& path) {
    if (std::optional<std::string> why = OwnFileRefusal(path)) {
        return path + " " + *why;
    }
    for (const char* suffix : kJournalSuffixes) {
        const std::string name = path + suffix;
        if (std::optional<std::string> why = OwnFileRefusal(name)) {
            return name + " " + *why;
        }
    }
    return std::nullopt;
}

void GuardSqliteOpens() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        // The system call members exist only from version 3 of the structure, so iVersion is
        // tested before they are read.
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) {
            return;
        }
        // Fetched before the replacement: afterwards this would return GuardedOpen, which would
        // then call itself without end.
        systemOpen = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        if (systemOpen != nullptr) {
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(GuardedOpen));
        }
    });
}

std::string ResolvedFolderPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return path;
    }
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::unique_ptr<char, FreeDeleter> resolved(realpath(folder.c_str(), nullptr));
    if (!resolved) {
        return path;
    }
    const std::string real(resolved.get());
    // The rest keeps its slash, so a root folder adds nothing: "/a.db" stays "/a.db", not
    // "//a.db". The last name itself is not resolved.
    return (real == "/" ? std::string() : real) + path.substr(slash);
}

}  // namespace nodulex::history
