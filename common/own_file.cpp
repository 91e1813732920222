#include "common/own_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace nodulex {

namespace {

constexpr std::size_t kReadChunkBytes = 8192;  // one read() of a whole-file read

constexpr int kTemporaryNameTries = 100;  // names taken already, as mkstemp tries them
constexpr uint64_t kNameBitsMixer = 0x9e3779b97f4a7c15;  // spreads a counter over 64 bits

// Random bits for a temporary name. O_EXCL keeps the creation safe whatever they are; they only
// make the name hard to take beforehand.
uint64_t NameBits() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
        return bits;
    }
    // The kernel's pool is not ready yet (early boot): the clock and a counter.
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return (static_cast<uint64_t>(now) + ++counter) * kNameBitsMixer;
}

}  // namespace

int CreateTemporaryBeside(const std::string& prefix, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        name = prefix;
        uint64_t bits = NameBits();
        for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) {
            name += kTemporaryAlphabet[bits % kTemporaryAlphabet.size()];
            bits /= kTemporaryAlphabet.size();
        }
        // Close-on-exec: a program the daemon starts must not inherit the file. O_EXCL: never a
        // file that exists, nor one that a symbolic link of that name points to.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

std::optional<std::string> OwnFileRefusal(const struct stat& info) {
    if (S_ISREG(info.st_mode)) {
        if (info.st_nlink == 1) {
            return std::nullopt;
        }
        return "has " + std::to_string(info.st_nlink) + " names (hard links)";
    }
    if (S_ISLNK(info.st_mode)) {
        return "is a symbolic link";
    }
    if (S_ISFIFO(info.st_mode)) {
        return "is a FIFO";
    }
    if (S_ISDIR(info.st_mode)) {
        return "is a directory";
    }
    if (S_ISSOCK(info.st_mode)) {
        return "is a socket";
    }
    return "is a device";
}

std::optional<std::string> OwnFileRefusal(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return OwnFileRefusal(info);
}

int OpenOwnFile(const std::string& path, int flags, std::string& refusal, mode_t mode) {
    refusal.clear();
    // Looked at first, so that a device or a FIFO at the name is not even opened.
    if (std::optional<std::string> why = OwnFileRefusal(path)) {
        refusal = std::move(*why);
        errno = EINVAL;
        return -1;
    }
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = open(path.c_str(),
                        (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        const int error = errno;
        // Something took the name meanwhile: a link (ELOOP), a FIFO without reader (ENXIO).
        if (std::optional<std::string> why = OwnFileRefusal(path)) {
            refusal = std::move(*why);
            errno = EINVAL;
        } else {
            errno = error;
        }
        return -1;
    }
    struct stat info {};
    std::optional<std::string> why;
    if (fstat(fd, &info) != 0) {
        why = "cannot be looked at";
    } else {
        why = OwnFileRefusal(info);
    }
    const int status = fcntl(fd, F_GETFL);
    if (!why && (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
                 (truncate && ftruncate(fd, 0) != 0))) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (why) {
        close(fd);
        refusal = std::move(*why);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::string OwnFileFailure(const std::string& name, const std::string& refusal, int error) {
    if (!refusal.empty()) {
        return name + " " + refusal;
    }
    return "could not write " + name + ": " + std::strerror(error);
}

std::optional<std::string> ReadWholeFile(int fd, const std::string& name, std::size_t most,
                                         const std::string& what, std::string& problem) {
    std::string text;
    char buffer[kReadChunkBytes];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            problem = "cannot read " + name + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > most) {
            problem = name + " is longer than " + std::to_string(most) + " bytes; no " + what +
                      " is that long";
            return std::nullopt;
        }
    }
}

}  // namespace nodulex
