// Network namespaces for the platform tests: created with names unique to this process, used
// through ip(8) batches and threads that join them, and always deleted again. Nothing ever
// touches the default namespace's interfaces.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nodulex::nstest {

class NetnsFixture {
  public:
    NetnsFixture() {
        static std::atomic<int> fixtures{0};
        prefix_ = "nxpl" + std::to_string(getpid()) + "-" + std::to_string(fixtures++);
    }
    ~NetnsFixture() {
        // Deleting a namespace removes its interfaces, and with them the veth peers elsewhere.
        for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
            Shell("ip netns del " + *it + " >/dev/null 2>&1");
        }
    }
    NetnsFixture(const NetnsFixture&) = delete;
    NetnsFixture& operator=(const NetnsFixture&) = delete;

    static bool IsRoot() { return geteuid() == 0; }

    // A new namespace "<prefix>-<suffix>"; its name, or "" when it could not be made.
    std::string AddNamespace(const std::string& suffix) {
        const std::string name = prefix_ + "-" + suffix;
        if (!Shell("ip netns add " + name)) {
            return "";
        }
        namespaces_.push_back(name);
        return name;
    }

    // Runs ip(8) batch commands inside one of this fixture's namespaces.
    bool Batch(const std::string& ns, const std::string& commands) {
        if (!Owns(ns)) {
            return false;
        }
        FILE* pipe = popen(("ip -n " + ns + " -b -").c_str(), "w");
        if (pipe == nullptr) {
            return false;
        }
        std::fputs(commands.c_str(), pipe);
        return pclose(pipe) == 0;
    }

    // ip(8)'s output for `arguments` run inside one of this fixture's namespaces.
    std::string Output(const std::string& ns, const std::string& arguments) {
        std::string text;
        if (!Owns(ns)) {
            return text;
        }
        FILE* pipe = popen(("ip -n " + ns + " " + arguments).c_str(), "r");
        if (pipe == nullptr) {
            return text;
        }
        char chunk[512];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            text.append(chunk, n);
        }
        pclose(pipe);
        return text;
    }

    // Runs `body` on a thread that has joined the namespace; false when it could not join.
    template <typename Body>
    bool RunIn(const std::string& ns, Body&& body) {
        if (!Owns(ns)) {
            return false;
        }
        bool joined = false;
        std::thread thread([&] {
            const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            joined = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) {
                close(fd);
            }
            if (joined) {
                std::forward<Body>(body)();
            }
        });
        thread.join();
        return joined;
    }

    // Two namespaces joined by a veth pair: `left` holds `leftLink` with `leftMac`, `right`
    // holds `rightLink` with `rightMac`; both links up, no IPv6 chatter, loopback up in both.
    bool AddVethPair(const std::string& left, const std::string& leftLink,
                     const std::string& leftMac, const std::string& right,
                     const std::string& rightLink, const std::string& rightMac) {
        if (!Owns(left) || !Owns(right)) {
            return false;
        }
        return Batch(left, "link add name " + leftLink + " address " + leftMac +
                               " type veth peer name " + rightLink + " netns " + right +
                               " address " + rightMac + "\nlink set " + leftLink +
                               " addrgenmode none\nlink set " + leftLink +
                               " up\nlink set lo up\n") &&
               Batch(right, "link set " + rightLink + " addrgenmode none\nlink set " + rightLink +
                                " up\nlink set lo up\n");
    }

  private:
    static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }
    bool Owns(const std::string& ns) const {
        return !ns.empty() &&
               std::find(namespaces_.begin(), namespaces_.end(), ns) != namespaces_.end();
    }

    std::string prefix_;
    std::vector<std::string> namespaces_;
};

}  // namespace nodulex::nstest
