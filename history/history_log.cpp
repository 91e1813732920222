#include "history/history_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/printable_text.h"

namespace nodulex::history {

namespace {

constexpr mode_t kLogMode = 0666;  // the umask decides, as for the reports

// Appends `text` in one write; a short write is cut back, so that the log holds whole lines.
bool Append(const std::string& path, const std::string& text) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLogMode);
    if (fd < 0) {
        return false;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    ssize_t written = -1;
    do {
        written = write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    const bool whole = written == static_cast<ssize_t>(text.size());
    if (!whole && written > 0 && size >= 0) {
        if (ftruncate(fd, size) != 0) {
            // what is left is a part of a line; the next whole one follows it
        }
    }
    close(fd);
    return whole;
}

}  // namespace

std::string LocalTimeText(Seconds time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string HistoryLogBeside(const std::string& databasePath) {
    const std::size_t slash = databasePath.rfind('/');
    return slash == std::string::npos ? std::string(kHistoryLogName)
                                      : databasePath.substr(0, slash + 1) + kHistoryLogName;
}

void HistoryLog::Say(std::string_view line) {
    Say(line, std::time(nullptr));
}

void HistoryLog::Say(std::string_view line, Seconds now) {
    std::string text = LocalTimeText(now) + " ";
    AppendPrintable(text, line);
    text += '\n';
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(text));
    while (pending_.size() > kMostPendingLines) {
        pending_.pop_front();
        ++dropped_;
    }
    std::string all;
    if (dropped_ > 0) {
        all = LocalTimeText(now) + " " + std::to_string(dropped_) +
              " earlier lines were lost: the log could not be written\n";
    }
    for (const std::string& pendingLine : pending_) {
        all += pendingLine;
    }
    if (Append(path_, all)) {
        pending_.clear();
        dropped_ = 0;
    }
}

}  // namespace nodulex::history
