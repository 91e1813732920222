#include "daemon/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace nodulex {
namespace {

// Readable by everyone: a web server serves the HTML file, scripts read the logs.
constexpr mode_t kReportFileMode = 0644;
constexpr char kTempSuffix[] = ".XXXXXX";

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// The file that a symbolic link names, so that replacing the report keeps the link.
std::string ReplaceTarget(const std::string& fileName) {
    struct stat info {};
    if (lstat(fileName.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return fileName;
    }
    const std::unique_ptr<char, FreeDeleter> resolved(realpath(fileName.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : fileName;
}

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

bool WriteTempFile(int fd, std::string_view content) {
    const bool written =
        fchmod(fd, kReportFileMode) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    return written && closed;
}

bool CutBack(int fd, off_t length) {
    return ftruncate(fd, length) == 0;
}

}  // namespace

bool ReplaceFileContent(const std::string& fileName, std::string_view content) {
    const std::string target = ReplaceTarget(fileName);
    std::string tempName = target + kTempSuffix;
    // Close-on-exec: the post-scan script must not inherit the file.
    const int fd = mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (WriteTempFile(fd, content) && std::rename(tempName.c_str(), target.c_str()) == 0) {
        return true;
    }
    unlink(tempName.c_str());
    return false;
}

bool AppendFileContent(const std::string& fileName, std::string_view content) {
    const int fd =
        open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kReportFileMode);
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
