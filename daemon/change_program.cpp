#include "daemon/change_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/own_file.h"
#include "daemon/child_process.h"
#include "daemon/report_file.h"
#include "history/changes_file.h"

namespace nodulex {

namespace {

constexpr char kChangesVariable[] = "NODULEX_CHANGES";
constexpr char kOldLogSuffix[] = ".old";
constexpr char kRunMark[] = "--- ";
constexpr std::chrono::milliseconds kWaitStep{20};
constexpr int kCannotRunStatus = 127;  // as a shell gives for a program it cannot run

std::string WorkingDirectory() {
    char here[4096];
    return getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string(".");
}

// Adds `text` to the program's log; `refusal` says why when the log is not taken.
void AppendToLog(const std::string& text, std::string& refusal) {
    const int fd = OpenOwnFile(kChangeProgramLog, O_WRONLY | O_APPEND | O_CREAT, refusal);
    if (fd < 0) {
        return;
    }
    ssize_t written = -1;
    do {
        written = write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    close(fd);
}

// Called before a run's first line, so one run's output is not split over two files; a single run
// may still pass the limit. The rename replaces the previous old log, so just one is kept.
void KeepLogSmall() {
    struct stat info {};
    if (lstat(kChangeProgramLog, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size > kMostChangeLogBytes) {
        std::rename(kChangeProgramLog, (std::string(kChangeProgramLog) + kOldLogSuffix).c_str());
    }
}

std::string HowItEnded(int status) {
    if (WIFEXITED(status)) {
        return "ended with exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "ended";
}

}  // namespace

void ChangeProgram::TellLog(const std::string& refusal) {
    if (refusal.empty()) {
        toldLog_ = false;
    } else if (!toldLog_) {
        historyLog_.Say(std::string(kChangeProgramLog) + " " + refusal +
                        ": the on-change program's output is not kept");
        toldLog_ = true;
    }
}

ChangeProgram::ChangeProgram(std::string program, history::HistoryLog& historyLog,
                             std::chrono::milliseconds timeLimit)
    : program_(std::move(program)), historyLog_(historyLog), timeLimit_(timeLimit) {}

void ChangeProgram::Run(const std::vector<history::Change>& changes, history::Seconds scanStart) {
    std::lock_guard lock(running_);
    errno = 0;
    std::string refusal;
    if (!ReplaceOwnFile(kChangeProgramFile, history::ChangesFileText(changes), refusal)) {
        if (!toldFile_) {
            historyLog_.Say(OwnFileFailure(kChangeProgramFile, refusal, errno) +
                            "; the on-change program does not run");
            toldFile_ = true;
        }
        return;
    }
    toldFile_ = false;
    const std::string file = WorkingDirectory() + "/" + kChangeProgramFile;
    KeepLogSmall();
    AppendToLog(kRunMark + history::LocalTimeText(std::time(nullptr)) + " " + program_ + " " +
                    file + ": " + std::to_string(changes.size()) + " changes of the scan of " +
                    history::LocalTimeText(scanStart) + "\n",
                refusal);

    // Built before the fork: the child of a threaded process only execs.
    const ChildStart start = PrepareChildStart(kChangeProgramLog, O_WRONLY | O_CREAT | O_APPEND);
    TellLog(refusal.empty() ? start.refusal : refusal);
    std::string program = program_;
    std::string argument = file;
    char* argv[] = {program.data(), argument.data(), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);  // a group of its own, so that the time limit ends its commands too
        EnterChild(start);
        setenv(kChangesVariable, file.c_str(), 1);
        execvp(argv[0], argv);
        dprintf(STDERR_FILENO, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(kCannotRunStatus);
    }
    if (child < 0) {
        AppendToLog(std::string(kRunMark) + "could not be started: " + std::strerror(errno) + "\n",
                    refusal);
        std::remove(kChangeProgramFile);
        return;
    }
    setpgid(child, child);  // whichever of the two comes first
    const auto deadline = std::chrono::steady_clock::now() + timeLimit_;
    int status = 0;
    std::string ended;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            ended = HowItEnded(status);
            break;
        }
        if (done < 0 && errno != EINTR) {
            ended = "ended";
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ended = "was ended after the time limit of " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(timeLimit_).count()) +
                    " s";
            break;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    AppendToLog(
        kRunMark + history::LocalTimeText(std::time(nullptr)) + " " + program_ + " " + ended + "\n",
        refusal);
    std::remove(kChangeProgramFile);
}

}  // namespace nodulex
