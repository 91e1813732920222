// nodulexctl changes --follow as a process of a test, in a network namespace, its output
// gathered line by line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lan/lan_fixture.h"

namespace nodulex::lan {

// nodulexctl run in the scanner's namespace (`ip netns exec` runs it in its own process), its
// standard output gathered line by line.
class Follower {
  public:
    Follower(const std::string& ns, const std::vector<std::string>& arguments) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> command = {"ip", "netns", "exec", ns, BinDir() + "/nodulexctl"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (std::string& part : command) {
                argv.push_back(part.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = read(fd, buffer, sizeof buffer)) > 0) {
                const std::lock_guard<std::mutex> hold(mutex_);
                text_.append(buffer, static_cast<std::size_t>(got));
                changed_.notify_all();
            }
            close(fd);
        });
    }
    ~Follower() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    // Waits until a whole line holding every one of `parts` has come; false after `timeout`.
    bool WaitForLine(const std::vector<std::string>& parts, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, timeout, [&] {
            for (const std::string& line : LinesLocked()) {
                if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                        return line.find(part) != std::string::npos;
                    })) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<std::string> Lines() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return LinesLocked();
    }
    // Interrupts it as Ctrl-C would; its exit status, or -1.
    int Interrupt() {
        kill(pid_, SIGINT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

  private:
    std::vector<std::string> LinesLocked() const {
        std::vector<std::string> lines;
        std::istringstream in(text_.substr(0, text_.rfind('\n') + 1));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

}  // namespace nodulex::lan
