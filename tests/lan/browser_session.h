// What the browser tests share: lighttpd serving the web pages from a work folder inside a
// namespace (tools/serve-gateway.sh), and a driver script of tests/gateway/browser run with
// node in that namespace, whose output is one item a line.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lan/lan_fixture.h"

namespace nodulex::lan {

inline constexpr uint16_t kWebPort = 18080;  // inside the test's namespace: no clash with anyone

// `text` as one word of a shell command line.
inline std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline std::vector<std::string> SplitTabs(const std::string& text) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(text);
    while (std::getline(in, cell, '\t')) {
        cells.push_back(cell);
    }
    if (!text.empty() && text.back() == '\t') {
        cells.emplace_back();
    }
    return cells;
}

// lighttpd serving the pages from `workDir` on 127.0.0.1 in `ns`, with the built programs and
// `arguments` for tools/serve-gateway.sh; ended by its process id.
class WebServer {
  public:
    WebServer(const std::string& ns, const std::string& workDir,
              const std::vector<std::string>& arguments = {}) {
        const std::string script = SourceDir() + "/tools/serve-gateway.sh";
        const std::string port = std::to_string(kWebPort);
        const std::string bin = BinDir();
        const std::string log = workDir + "/serve.log";
        std::vector<std::string> words = {"ip", "netns",     "exec",  ns,      "bash", script,
                                          port, "127.0.0.1", workDir, "--bin", bin};
        words.insert(words.end(), arguments.begin(), arguments.end());
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(fd, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& word : words) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            execvp("ip", argv.data());
            _exit(127);
        }
    }
    ~WebServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Waits until the server accepts connections inside `ns`.
    bool WaitReady(const std::string& ns, std::chrono::seconds timeout) {
        bool ready = false;
        InNamespace(ns, [&] {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while (!ready && std::chrono::steady_clock::now() < deadline) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(kWebPort);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ready = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                close(fd);
                if (!ready) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
        return ready;
    }

  private:
    pid_t pid_ = -1;
};

struct DriverRun {
    std::string output;  // standard output and standard error together
    int status = -1;
};

// Runs tests/gateway/browser/SCRIPT with node in `ns`, its words after it, for at most
// `seconds`.
inline DriverRun RunBrowserDriver(const std::string& ns, const std::string& script,
                                  const std::vector<std::string>& arguments, int seconds) {
    std::string command = "timeout " + std::to_string(seconds) + " ip netns exec " + ns + " node " +
                          ShellQuote(SourceDir() + "/tests/gateway/browser/" + script);
    for (const std::string& argument : arguments) {
        command += " " + ShellQuote(argument);
    }
    command += " 2>&1";
    DriverRun run;
    run.output = TestLan::ShellOutput(command, &run.status);
    return run;
}

// The address that the browser tests' pages are served at.
inline std::string WebAddress(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(kWebPort) + path;
}

}  // namespace nodulex::lan
