// The clients of the view-port load check (bench/ports_load.sh): waves of concurrent "See"
// clients, silent clients that connect and send nothing, and a "Run" now and then so that
// scans keep running. Run inside the daemon's namespace; prints one line of figures per part.
//
//   ports_load_client --port P --see-password PW --run-password PW --work-dir DIR
//                     --daemon-pid PID [--see N] [--silent N] [--waves N] [--wave-pause-ms MS]
//                     [--run-every-ms MS]
//
// The "See" clients receive as the viewer and the gateway do, pausing before each chunk, so a
// wave's connections are open at the daemon at the same time.
#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
using nodulex::BuildCommandBlock;

// The zeros of port and daemonPid matter: ParseOptions ends by refusing them, which also catches
// text that atoi cannot read. The optional switches keep the defaults below, which make 10 waves
// of 500, or 5000 "See" connections, beside 100 silent ones.
struct Options {
    uint16_t port = 0;
    std::string seePassword, runPassword, workDir;
    int daemonPid = 0;
    int see = 500;
    int silent = 100;
    int waves = 10;
    int wavePauseMs = 300;
    int runEveryMs = 500;
};

constexpr int kSilentGiveUpMs = 30000;  // a silent client the daemon never drops
constexpr int kSampleEveryMs = 5;       // daemon's threads and memory

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Returns a connected descriptor that the caller must close, or -1. A socket whose connect fails
// is closed here, so that refused clients do not use up the descriptors the rest of the wave
// needs.
int Connect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

// A file that cannot be opened gives an empty string. Binary mode keeps the bytes as they are,
// since they are compared with what a client received.
std::string Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every per-scan log of the daemon's folder: a complete "See" answer equals one of them.
std::set<std::string> PerScanLogs(const std::string& dir) {
    std::set<std::string> logs;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // rfind from position 0 can match only at the start, so this is a prefix test. The
            // length has to be checked before the substr, where size() - 4 would wrap round for a
            // shorter name.
            if (name.rfind("Nodulex-", 0) == 0 && name.size() > 4 &&
                name.substr(name.size() - 4) == ".Log") {
                logs.insert(Slurp(dir + "/" + name));
            }
        }
        closedir(d);
    }
    return logs;
}

// "Threads" and "VmRSS" (kB) of the daemon.
std::pair<long, long> DaemonFigures(int pid) {
    // When the process is gone the file does not open and both figures stay 0, which cannot lower
    // the peaks kept by the sampler.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long threads = 0;
    long rss = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            // The offset skips the label, and atol skips the blanks after it: "Threads:" has 8
            // characters, "VmRSS:" has 6.
            threads = std::atol(line.c_str() + 8);
        } else if (line.rfind("VmRSS:", 0) == 0) {
            rss = std::atol(line.c_str() + 6);
        }
    }
    return {threads, rss};
}

// An empty file stands for every kind of failure, whether no connection was made or the stream
// broke off; connected tells the two apart.
struct SeeResult {
    std::string file;
    double ms = 0;
    bool connected = false;
};

// Runs one client from connect to the end of the stream on the calling thread. The time covers
// connecting, sending the command and receiving the whole file.
SeeResult OneSee(const Options& o) {
    SeeResult r;
    const auto start = Clock::now();
    const int fd = Connect(o.port);
    if (fd < 0) {
        return r;
    }
    r.connected = true;
    nodulex::SendCommandBlock(fd, BuildCommandBlock(nodulex::kCommandSee, o.seePassword));
    nodulex::SocketByteSource source(fd);
    const bool whole = nodulex::ReceiveChunkStream(source, [&](std::span<const uint8_t> bytes) {
        r.file.append(bytes.begin(), bytes.end());
        return true;
    });
    close(fd);
    if (!whole) {
        // Part of a file is dropped, so that main counts this client as incomplete rather than
        // looking for a fragment among the logs.
        r.file.clear();
    }
    r.ms = Ms(Clock::now() - start);
    return r;
}

struct SilentResult {
    double droppedAfterMs = -1;  // -1: never dropped
    bool sentData = false;
};

SilentResult OneSilent(const Options& o) {
    SilentResult r;
    const auto start = Clock::now();
    const int fd = Connect(o.port);
    if (fd < 0) {
        return r;
    }
    pollfd entry{fd, POLLIN, 0};
    // poll reports a close by the daemon as readable too, and recv then returns 0, so sentData
    // stays false. On a timeout poll returns 0 and droppedAfterMs keeps its -1.
    if (poll(&entry, 1, kSilentGiveUpMs) == 1) {
        char byte = 0;
        r.sentData = recv(fd, &byte, 1, 0) != 0;
        r.droppedAfterMs = Ms(Clock::now() - start);
    }
    close(fd);
    return r;
}

// Waits on the connection after sending, so the runner has one "Run" open at a time and its pause
// begins only when the daemon has finished with the last.
void SendRun(const Options& o) {
    const int fd = Connect(o.port);
    if (fd >= 0) {
        nodulex::SendCommandBlock(fd, BuildCommandBlock(nodulex::kCommandRun, o.runPassword));
        char byte = 0;
        recv(fd, &byte, 1, 0);  // the daemon closes
        close(fd);
    }
}

// Takes a copy because it sorts. The index is rounded down: with 10 values, 0.99 * 9 = 8.91 picks
// index 8, the second largest, while p = 1 picks the largest. Without values the result is 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

bool ParseOptions(int argc, char** argv, Options& o) {
    std::map<std::string, std::string> a;
    // Arguments are taken in pairs of name and value; for a repeated name the last value wins.
    for (int i = 1; i + 1 < argc; i += 2) {
        a[argv[i]] = argv[i + 1];
    }
    if (!a.count("--port") || !a.count("--see-password") || !a.count("--run-password") ||
        !a.count("--work-dir") || !a.count("--daemon-pid")) {
        return false;
    }
    o.port = static_cast<uint16_t>(std::atoi(a["--port"].c_str()));
    o.seePassword = a["--see-password"];
    o.runPassword = a["--run-password"];
    o.workDir = a["--work-dir"];
    o.daemonPid = std::atoi(a["--daemon-pid"].c_str());
    const auto number = [&](const char* key, int& field) {
        if (a.count(key)) {
            field = std::atoi(a[key].c_str());
        }
    };
    number("--see", o.see);
    number("--silent", o.silent);
    number("--waves", o.waves);
    number("--wave-pause-ms", o.wavePauseMs);
    number("--run-every-ms", o.runEveryMs);
    return o.port != 0 && o.daemonPid > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: ports_load_client --port P --see-password PW --run-password PW "
                     "--work-dir DIR --daemon-pid PID [--see N] [--silent N] [--waves N] "
                     "[--wave-pause-ms MS] [--run-every-ms MS]\n");
        return 2;
    }
    std::atomic<bool> done{false};
    std::atomic<long> peakThreads{0};
    std::atomic<long> peakRss{0};
    std::thread sampler([&] {
        while (!done) {
            const auto [threads, rss] = DaemonFigures(o.daemonPid);
            // Only the sampler writes the peaks, so a separate load and store lose no update. A
            // rise shorter than the sampling interval can pass unseen.
            peakThreads = std::max(peakThreads.load(), threads);
            peakRss = std::max(peakRss.load(), rss);
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleEveryMs));
        }
    });
    std::thread runner([&] {
        while (!done) {
            SendRun(o);
            std::this_thread::sleep_for(std::chrono::milliseconds(o.runEveryMs));
        }
    });

    // Sized before the threads start and never resized, because each thread keeps a reference to
    // its own element. The elements are read after the joins, so they need no lock.
    std::vector<SilentResult> silent(static_cast<std::size_t>(o.silent));
    std::vector<std::thread> silentThreads;
    for (auto& r : silent) {
        silentThreads.emplace_back([&o, &r] { r = OneSilent(o); });
    }

    std::vector<SeeResult> see(static_cast<std::size_t>(o.see * o.waves));
    const auto loadStart = Clock::now();
    for (int wave = 0; wave < o.waves; ++wave) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < o.see; ++i) {
            // Client 3 of wave 2, both counted from 0, writes element 2 * 500 + 3 = 1003.
            SeeResult& r = see[static_cast<std::size_t>(wave * o.see + i)];
            threads.emplace_back([&o, &r, &go] {
                // The threads wait here until all of the wave exist; otherwise the time taken to
                // create them would spread out the connections.
                while (!go) {
                    std::this_thread::yield();
                }
                r = OneSee(o);
            });
        }
        go = true;  // all of a wave connect at once
        // The joins must stay inside the loop body, since the threads refer to this wave's go
        // flag.
        for (auto& t : threads) {
            t.join();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(o.wavePauseMs));
    }
    // The pauses are included, the one after the last wave too: 10 waves with 300 ms each add 3000
    // ms.
    const double seeMs = Ms(Clock::now() - loadStart);
    // The silent clients are awaited before done is set, so scans and sampling go on until the
    // last of them is dropped or gives up.
    for (auto& t : silentThreads) {
        t.join();
    }
    done = true;
    runner.join();
    sampler.join();

    // Read after the load, so that the logs written while it ran are in the set.
    const std::set<std::string> logs = PerScanLogs(o.workDir);
    std::set<std::string> distinct;
    int complete = 0;
    int refused = 0;
    std::vector<double> latencies;
    for (const SeeResult& r : see) {
        refused += r.connected ? 0 : 1;
        if (!r.file.empty() && logs.count(r.file) != 0) {
            ++complete;
            distinct.insert(r.file);
        }
        latencies.push_back(r.ms);
    }
    int dropped = 0;
    int silentSent = 0;
    std::vector<double> dropTimes;
    for (const SilentResult& r : silent) {
        if (r.droppedAfterMs >= 0) {
            ++dropped;
            dropTimes.push_back(r.droppedAfterMs);
        }
        silentSent += r.sentData ? 1 : 0;
    }
    std::printf(
        "see:    %d of %zu clients got a complete result file (%d not connected), "
        "%zu distinct scans' files, in %.0f ms; latency p50 %.1f ms, p99 %.1f ms, "
        "max %.1f ms\n",
        complete, see.size(), refused, distinct.size(), seeMs, Percentile(latencies, 0.5),
        Percentile(latencies, 0.99), Percentile(latencies, 1.0));
    std::printf("silent: %d of %zu dropped without data (%d got data), after %.0f .. %.0f ms\n",
                dropped, silent.size(), silentSent, Percentile(dropTimes, 0.0),
                Percentile(dropTimes, 1.0));
    std::printf("peak:   %ld daemon threads, %ld kB resident\n", peakThreads.load(),
                peakRss.load());
    // One client without a complete file, or one silent client that was kept or sent data, makes
    // the exit status 1.
    const bool ok = complete == static_cast<int>(see.size()) &&
                    dropped == static_cast<int>(silent.size()) && silentSent == 0;
    return ok ? 0 : 1;
}
