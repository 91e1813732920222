// The history's own log: what went wrong with the inventory database and what became of it, one
// line each, beside the database. The daemon's console and journal never carry these.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "history/inventory_types.h"

namespace nodulex::history {

inline constexpr char kHistoryLogName[] = "Nodulex-history.log";
// Lines kept while the log cannot be written (a full disk); the oldest give way.
inline constexpr std::size_t kMostPendingLines = 32;

// `time` as "YYYY-MM-DD HH:MM:SS" in local time.
std::string LocalTimeText(Seconds time);

// The log's file for a database file: "Nodulex-history.log" in the database's folder.
std::string HistoryLogBeside(const std::string& databasePath);

class HistoryLog {
  public:
    // `errorPrefix` starts the lines that go to standard error instead (the program's name).
    explicit HistoryLog(std::string path, std::string errorPrefix = {})
        : path_(std::move(path)), errorPrefix_(std::move(errorPrefix)) {}

    // Appends "YYYY-MM-DD HH:MM:SS LINE\n" (local time of `now`), the line's control characters
    // as '?'. A line that cannot be written is kept and written before the next one that can;
    // nothing is lost but what a long outage pushes past kMostPendingLines. While something
    // else than a regular file of one name holds the log's name (a FIFO, a link), the lines go
    // to standard error, after one line that says so.
    void Say(std::string_view line, Seconds now);
    void Say(std::string_view line);
    const std::string& path() const { return path_; }

  private:
    std::mutex mutex_;
    void ToStandardError(const std::string& text) const;

    std::string path_;
    std::string errorPrefix_;
    std::deque<std::string> pending_;
    std::size_t dropped_ = 0;
    bool refusalTold_ = false;  // standard error has been told that the log is refused
};

}  // namespace nodulex::history
