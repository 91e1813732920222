#include "daemon/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/own_file.h"

namespace nodulex {
namespace {

// A new file gets what fopen gives it: these bits less the umask, or the folder's default ACL.
// The kernel applies either when the file is created, so the daemon never reads the umask (which
// would take two umask() calls, racing with the other threads' own new files).
constexpr mode_t kNewFileMode = 0666;
// The temporary file that replaces an existing one: private to the daemon until it carries the
// old file's owner and mode, so the new text is never open to more readers than the old was.
constexpr mode_t kReplacementStartMode = 0600;
constexpr mode_t kPermissionBits = 07777;
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// One write for the whole text; a short write is followed by writes of the rest.
bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool CutBack(int fd, off_t length) {
    return ftruncate(fd, length) == 0;
}

// Creates "<target>.XXXXXX" with `mode` (less the umask); its descriptor, or -1 with errno set.
int CreateTemporary(const std::string& target, mode_t mode, std::string& name) {
    return CreateTemporaryBeside(target + kTemporaryInfix, mode, name);
}

// The old file's owner and group go to its replacement where the daemon may set them (root
// may; another user may set a group it belongs to), then its mode: a change of owner clears the
// set-ID bits. A file system that keeps neither still gets the report, never more open than
// the old file.
void KeepOwnerAndMode(int fd, const struct stat& old) {
    constexpr auto kSameOwner = static_cast<uid_t>(-1);
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, kSameOwner, old.st_gid) != 0) {
        // The replacement stays the daemon's own, as a file it made anew would be.
    }
    if (fchmod(fd, old.st_mode & kPermissionBits) != 0) {
        // It keeps its private mode.
    }
}

bool FillTemporary(int fd, const struct stat* old, std::string_view content) {
    if (old != nullptr) {
        KeepOwnerAndMode(fd, *old);
    }
    const bool written = WriteAll(fd, content) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    return written && closed;
}

// Writes into the file itself, as fopen("w") does; a reader may meet it half written. The open
// does not wait: a FIFO that no one reads is skipped rather than holding up the scan thread.
bool RewriteInPlace(const std::string& target, std::string_view content, LinkHandling links) {
    const int noFollow = links == LinkHandling::NoFollow ? O_NOFOLLOW : 0;
    const int fd =
        open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const int flags = fcntl(fd, F_GETFL);
    const bool written = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
                         WriteAll(fd, content) && (!regular || fsync(fd) == 0);
    const bool closed = close(fd) == 0;
    return written && closed;
}

// What refuses a new name in the folder but may still let the file itself be written: no
// write permission on the folder, a sticky folder of another's file, an immutable folder. (On a
// read-only file system the rewrite fails as well.)
bool NotAllowedInFolder(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

std::string ReplaceTarget(const std::string& fileName) {
    struct stat info {};
    if (lstat(fileName.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return fileName;
    }
    const std::unique_ptr<char, FreeDeleter> resolved(realpath(fileName.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : fileName;
}

bool IsSymbolicLink(const std::string& fileName) {
    struct stat info {};
    return lstat(fileName.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<std::string_view> TemporaryBase(std::string_view name, std::string_view infix) {
    if (name.size() <= infix.size() + kTemporaryRandomLength) {
        return std::nullopt;
    }
    const std::string_view base =
        name.substr(0, name.size() - infix.size() - kTemporaryRandomLength);
    const std::string_view rest = name.substr(base.size());
    if (!rest.starts_with(infix) ||
        rest.substr(infix.size()).find_first_not_of(kTemporaryAlphabet) != std::string_view::npos) {
        return std::nullopt;
    }
    return base;
}

bool ReplaceFileContent(const std::string& fileName, std::string_view content, LinkHandling links) {
    const bool follow = links == LinkHandling::Follow;
    const std::string target = follow ? ReplaceTarget(fileName) : fileName;
    struct stat old {};
    bool exists = false;
    if (follow) {
        exists = stat(target.c_str(), &old) == 0;
        // A device or a pipe given as a report's name (/dev/null, a FIFO) is written to: a
        // regular file renamed over it would destroy it. A folder fails to open and is left
        // alone.
        if (exists && !S_ISREG(old.st_mode)) {
            return RewriteInPlace(target, content, links);
        }
    } else {
        // At the name of a file of the daemon's own, anything but a regular file (a link, a
        // pipe) was put there by someone else: the new file takes its place as if the name were
        // free, and nothing of what was there (the file a link names, its mode) is looked at.
        exists = lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    }
    std::string tempName;
    const int fd = CreateTemporary(target, exists ? kReplacementStartMode : kNewFileMode, tempName);
    if (fd < 0) {
        return exists && NotAllowedInFolder(errno) && RewriteInPlace(target, content, links);
    }
    if (!FillTemporary(fd, exists ? &old : nullptr, content)) {
        unlink(tempName.c_str());
        return false;
    }
    if (std::rename(tempName.c_str(), target.c_str()) == 0) {
        return true;
    }
    const int renameError = errno;
    unlink(tempName.c_str());
    // In a sticky folder (/tmp) only the file's owner may replace it; another who may write it
    // rewrites it.
    return exists && NotAllowedInFolder(renameError) && RewriteInPlace(target, content, links);
}

bool ReplaceOwnFile(const std::string& fileName, std::string_view content, std::string& refusal) {
    refusal.clear();
    if (std::optional<std::string> why = OwnFileRefusal(fileName)) {
        refusal = std::move(*why);
        errno = EINVAL;
        return false;
    }
    return ReplaceFileContent(fileName, content, LinkHandling::NoFollow);
}

bool AppendFileContent(const std::string& fileName, std::string_view content) {
    const int fd = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                        kNewFileMode);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool sized = fstat(fd, &info) == 0;
    const bool whole = WriteAll(fd, content);
    if (!whole && sized) {
        CutBack(fd, info.st_size);
    }
    const bool closed = close(fd) == 0;
    return whole && closed;
}

}  // namespace nodulex
