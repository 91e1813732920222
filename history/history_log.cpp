#include "history/history_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/own_file.h"
#include "common/printable_text.h"

namespace nodulex::history {

namespace {

// Appends `text` in one write; a short write is cut back, so that the log holds whole lines.
// `refusal` says why the file at the name is not taken, when that is why nothing was written.
bool Append(const std::string& path, const std::string& text, std::string& refusal) {
    const int fd = OpenOwnFile(path, O_WRONLY | O_APPEND | O_CREAT, refusal);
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
    std::string refusal;
    if (Append(path_, all, refusal)) {
        pending_.clear();
        dropped_ = 0;
        refusalTold_ = false;
        return;
    }
    if (refusal.empty()) {
        return;  // kept for the next try (a full disk)
    }
    if (!refusalTold_) {
        ToStandardError(path_ + " " + refusal + ": the history's log goes to standard error\n");
        refusalTold_ = true;
    }
    ToStandardError(all);
    pending_.clear();
    dropped_ = 0;
}

void HistoryLog::ToStandardError(const std::string& text) const {
    std::string lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        lines += errorPrefix_;
        lines.append(text, at, end - at);
        lines += '\n';
        at = end + 1;
    }
    // One write: the lines of other threads never run into these.
    if (write(STDERR_FILENO, lines.data(), lines.size()) < 0) {
        // nowhere left to say it
    }
}

}  // namespace nodulex::history
