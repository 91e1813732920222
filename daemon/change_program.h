// The operator's on-change program ("--on-change PROGRAM"): run after each scan with changes,
// without a shell, with the file of the scan's changes as its one argument, for at most a time
// limit. What it prints is kept in a log of its own.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "history/history_log.h"
#include "history/inventory_types.h"

namespace nodulex {

inline constexpr char kChangeProgramFile[] = "Nodulex-on-change.tsv";
inline constexpr char kChangeProgramLog[] = "Nodulex-on-change.log";
// A program that runs longer is ended, with the programs it started.
inline constexpr std::chrono::seconds kChangeProgramTimeLimit{60};
// A log that has grown past this is kept as "Nodulex-on-change.log.old" and started anew.
inline constexpr long kMostChangeLogBytes = 1L << 20;

class ChangeProgram {
  public:
    // `program` is looked up along PATH when its name has no '/'. Failures to write the file
    // are told in `historyLog`.
    ChangeProgram(std::string program, history::HistoryLog& historyLog,
                  std::chrono::milliseconds timeLimit = kChangeProgramTimeLimit);

    // Writes the changes to kChangeProgramFile in the working directory, runs the program with
    // its full name as the argument (and in NODULEX_CHANGES), waits until it ends or the time
    // limit has passed, and removes the file. The program's standard input is /dev/null, its
    // output and error are appended to kChangeProgramLog between a line that says which run it
    // was and a line that says how it ended. Runs from two threads (the scans' and the
    // watch's) take turns.
    void Run(const std::vector<history::Change>& changes, history::Seconds scanStart);

  private:
    std::string program_;
    history::HistoryLog& historyLog_;
    std::chrono::milliseconds timeLimit_;
    // Tells the history log once that the log is refused (`refusal` says why, empty: it is not).
    void TellLog(const std::string& refusal);

    std::mutex running_;
    bool toldFile_ = false;
    bool toldLog_ = false;
};

}  // namespace nodulex
