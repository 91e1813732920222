// Faults nodulexd must survive on the test LAN: being killed while it rewrites its files, a full
// disk, clients that stop reading in the middle of a transfer, and a NetBIOS peer that answers
// with garbage and floods answers. Needs root (network namespaces, mounting a tmpfs); skipped
// otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/address_ranges.h"
#include "common/limits.h"
#include "common/manufacturer_list.h"
#include "common/profile_store.h"
#include "common/result_file.h"
#include "common/wire.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kSeparatorLine[] =
    "------------    ------------                    ------------\r\n";
constexpr char kColumnHeader[] = "IP address       MAC address   NetBIOS name     Host name\r\n";

// Two configurations that a "Put" alternates between; they scan the same hosts.
constexpr uint32_t kTcpBeuiA = 20;
constexpr uint32_t kTcpBeuiB = 40;

// The names of the per-scan logs in `folder`, oldest first.
std::vector<std::string> PerScanLogs(const std::string& folder) {
    std::vector<std::string> names;
    glob_t found{};
    if (glob((folder + "/Nodulex-*.Log").c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            names.push_back(std::string(found.gl_pathv[i]).substr(folder.size() + 1));
        }
    }
    globfree(&found);
    return names;
}

// The reports of a common log, each from its title line to the next one.
std::vector<std::string> SplitReports(const std::string& log) {
    const std::string title = std::string(kProgramTitle) + " ";
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < log.size();) {
        if (log.compare(at, title.size(), title) == 0) {
            starts.push_back(at);
        }
        const std::size_t end = log.find("\r\n", at);
        at = end == std::string::npos ? log.size() : end + 2;
    }
    if (starts.empty() || starts.front() != 0) {
        starts.insert(starts.begin(), 0);  // text before the first title is a report that is torn
    }
    std::vector<std::string> reports;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : log.size();
        reports.push_back(log.substr(starts[i], end - starts[i]));
    }
    return reports;
}

// Why `text` is not a whole settings profile as the daemon writes it (empty when it is): it
// parses, and holds every settings key with a value its field can take. Sets `tcpBeuiTO` from
// it.
std::string ProfileFault(const std::string& text, uint32_t* tcpBeuiTO = nullptr) {
    const auto contents =
        ParseProfile(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!contents || contents->count(kApplicationName) == 0) {
        return "not a profile: " + text;
    }
    const ProfileApplication& keys = contents->at(kApplicationName);
    for (const SettingsKeyInfo& key : SettingsKeys()) {
        const auto value = keys.find(key.name);
        if (value == keys.end() || value->second.empty() || value->second.size() > key.size) {
            return std::string("key ") + key.name + " missing or of a wrong size: " + text;
        }
    }
    const ProfileValue& timeout = keys.at("TcpBeuiTO");
    if (tcpBeuiTO != nullptr && timeout.size() == sizeof *tcpBeuiTO) {
        std::memcpy(tcpBeuiTO, timeout.data(), sizeof *tcpBeuiTO);
    }
    return {};
}

// A TCP connection from inside `ns` with a small receive buffer that does not grow, so that a
// file that is not read soon fills every buffer on the way. -1 when it cannot connect.
int ConnectNarrow(const std::string& ns, uint16_t port) {
    int fd = -1;
    InNamespace(ns, [&] {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int buffer = 4096;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 &&
            (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
             connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)) {
            close(fd);
            fd = -1;
        }
    });
    return fd;
}

// A setting of /proc/sys/net inside the namespace `ns`, put back when it goes out of scope.
class NamespaceSysctl {
  public:
    NamespaceSysctl(std::string ns, const std::string& name, const std::string& value)
        : ns_(std::move(ns)), path_("/proc/sys/" + name) {
        InNamespace(ns_, [&] {
            old_ = ReadPath(path_);
            set_ = static_cast<bool>(std::ofstream(path_) << value);
        });
    }
    ~NamespaceSysctl() {
        InNamespace(ns_, [&] { std::ofstream(path_) << old_; });
    }
    NamespaceSysctl(const NamespaceSysctl&) = delete;
    NamespaceSysctl& operator=(const NamespaceSysctl&) = delete;
    bool set() const { return set_; }

  private:
    std::string ns_;
    std::string path_;
    std::string old_;
    bool set_ = false;
};

// Needs root for network namespaces and mounts.
class FaultTest : public LanSuite<FaultTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxf" + std::to_string(getpid()), 3); }

  protected:
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static std::string See() { return Request(Ns(), kTestViewPort, kCommandSee, "see"); }
    static std::string Get() { return Request(Ns(), kTestConfigPort, kCommandGet, "get"); }
    static void Run() { Request(Ns(), kTestViewPort, kCommandRun, "run"); }

    // Hosts .10 to .12 of the scanner's subnet with every report on: a scan writes all five
    // files within some ten milliseconds.
    static ScanSettings QuickSettings(uint32_t tcpBeuiTO) {
        ScanSettings s = ScannerSubnetSettings(*lan_, 10, 12);
        s.ArpTO = 3;
        s.AutoLog = 1;
        s.CommonLog = 1;
        s.CreateHTML = 1;
        s.AutoSave = 1;
        s.TcpBeuiTO = tcpBeuiTO;
        return s;
    }

    // The text report of a scan with QuickSettings, its time replaced.
    static std::string QuickReport() {
        std::vector<LanHost> hosts;
        for (const LanHost& h : lan_->hosts()) {
            const uint32_t octet = ntohl(inet_addr(h.ip.c_str())) & 0xff;
            if (h.subnet == "A" && octet >= 10 && octet <= 12) {
                hosts.push_back(h);
            }
        }
        std::sort(hosts.begin(), hosts.end(), [](const LanHost& a, const LanHost& b) {
            return ntohl(inet_addr(a.ip.c_str())) < ntohl(inet_addr(b.ip.c_str()));
        });
        std::string report = std::string(kProgramTitle) + " " + kTimeStandIn +
                             "\r\nNetwork(s) - 10.77.0.0\r\n" + kColumnHeader;
        report += ReportLine("127.0.0.1", "", "", "localhost");
        report += ReportLine(lan_->Env("SCAN_IP"), MacText(lan_->Env("SCAN_MAC")), "",
                             lan_->Env("SCAN_NAME"));
        report += kSeparatorLine;
        for (const LanHost& h : hosts) {
            report += ReportLine(h.ip, MacText(h.mac), "", h.name);
        }
        return report;
    }

    // Why a file that a reader may open in `folder` is not whole (empty when all are): the main
    // profile is a whole profile of one of the two configurations; the HTML page, the text file
    // and every per-scan log are absent or the whole report; with `commonLog`, the common log
    // holds whole reports only. `html` is the whole HTML page, its time replaced.
    static std::string TornFile(const std::string& folder, const std::string& html,
                                bool commonLog) {
        const std::string report = QuickReport();
        uint32_t timeout = 0;
        const std::string profile = ReadPath(folder + "/NODULEX.INI");
        if (const std::string fault = ProfileFault(profile, &timeout); !fault.empty()) {
            return "NODULEX.INI: " + fault;
        }
        if (timeout != kTcpBeuiA && timeout != kTcpBeuiB) {
            return "NODULEX.INI of neither configuration: " + profile;
        }
        const auto wholeOrAbsent = [&](const std::string& name, const std::string& whole) {
            const std::string text = ReadPath(folder + "/" + name);
            return text.empty() || WithoutTimes(text) == whole ? std::string()
                                                               : name + " torn:\n" + text;
        };
        std::string fault =
            wholeOrAbsent("Nodulex.htm", html) + wholeOrAbsent("Nodulex.txt", report);
        for (const std::string& log : PerScanLogs(folder)) {
            fault += wholeOrAbsent(log, report);
        }
        if (commonLog) {
            for (const std::string& part : SplitReports(ReadPath(folder + "/Nodulex.Log"))) {
                if (WithoutTimes(part) != report) {
                    return fault + "Nodulex.Log holds a torn report:\n" + part;
                }
            }
        }
        return fault;
    }
};

// Kills the daemon at random moments while "Put"s make it rewrite NODULEX.INI and "Run"s make it
// rewrite its reports, and restarts it in the same folder each time. Readers open the files by
// their names only, so a temporary file left by a kill is never what they see; the next start
// removes it.
//
// The common log is appended with one write of a whole report. A kill could only tear it between
// two pages of that write, within the microseconds the write takes; none of the kills here, spread
// over hundreds of milliseconds, is expected to land there, so the log must hold whole reports.
// It is checked after each kill only: a reader during an append may see the report coming in.
TEST_F(FaultTest, KillsDuringRewritesLeaveEveryFileOldOrNewAndWhole) {
    constexpr int kRounds = 30;
    constexpr int kLatestKillMs = 700;
    WorkDir dir;
    PrepareDaemonDir(dir, QuickSettings(kTcpBeuiA));
    WorkDir client;
    ASSERT_TRUE(SaveSettings(client.File("a.cfg"), QuickSettings(kTcpBeuiA)));
    ASSERT_TRUE(SaveSettings(client.File("b.cfg"), QuickSettings(kTcpBeuiB)));

    // A scan that is not interrupted gives the HTML page to compare with.
    std::string html;
    {
        DaemonProcess daemon(Ns(), dir.path());
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 30s)) << daemon.Output();
        html = WithoutTimes(dir.Read("Nodulex.htm"));
        ASSERT_EQ(WithoutTimes(See()), QuickReport());
    }
    ASSERT_TRUE(html.starts_with("<html>\r\n") && html.ends_with("</html>\r\n")) << html;
    ASSERT_EQ(TornFile(dir.path(), html, true), "");

    std::mt19937 random(4711);  // the same kill moments in every run
    std::size_t leftByKills = 0;
    for (int round = 0; round < kRounds; ++round) {
        DaemonProcess daemon(Ns(), dir.path());
        std::atomic<bool> stop{false};
        // "Run"s and "Put"s on threads of their own: a "Put" may wait for the one before it.
        std::thread runs([&] {
            while (!stop) {
                Run();
                std::this_thread::sleep_for(5ms);
            }
        });
        std::thread puts([&] {
            for (int i = 0; !stop; ++i) {
                Put(Ns(), kTestConfigPort, "put", client.File(i % 2 == 0 ? "b.cfg" : "a.cfg"));
                std::this_thread::sleep_for(100ms);  // about the time one takes
            }
        });
        std::string seen;  // the first torn file a reader met while the daemon ran
        std::thread reader([&] {
            while (!stop && seen.empty()) {
                seen = TornFile(dir.path(), html, false);
                std::this_thread::sleep_for(1ms);
            }
        });
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution(1, kLatestKillMs)(random)));
        const bool killed = kill(daemon.pid(), SIGKILL) == 0;
        const auto status = daemon.WaitStatus(10s);
        stop = true;
        runs.join();
        puts.join();
        reader.join();
        ASSERT_TRUE(killed && status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
            << "round " << round << ": the daemon ended before it was killed\n"
            << daemon.Output();
        ASSERT_EQ(seen, "") << "round " << round << ", while the daemon ran";
        ASSERT_EQ(TornFile(dir.path(), html, true), "") << "round " << round << ", after the kill";
        ASSERT_EQ(UnexpectedConsoleLines(daemon.Output()), "") << "round " << round;
        leftByKills += dir.Temporaries().size();
    }
    RecordProperty("temporaries_left_by_kills", static_cast<int>(leftByKills));

    // Restarted once more, it scans and serves as before.
    DaemonProcess daemon(Ns(), dir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 30s)) << daemon.Output();
    const auto logs = PerScanLogs(dir.path());
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(See(), dir.Read(logs.back()));
    EXPECT_EQ(TornFile(dir.path(), html, true), "");
    EXPECT_EQ(ProfileFault(Get()), "");
    EXPECT_EQ(dir.Temporaries(), std::vector<std::string>{}) << "temporaries outlived a start";
}

// Starts the daemon's command with `folder` on a tmpfs of `size` bytes, in a mount namespace
// that only the daemon lives in, so that the mount goes away with it whatever happens. The files
// prepared in the folder are copied onto the tmpfs first (the launcher's working folder still
// names the folder underneath). The test reaches the daemon's files through /proc/PID/cwd.
std::vector<std::string> SmallDiskLauncher(const std::string& size, const std::string& folder) {
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "sh",
            "-c",
            "size=$1 dir=$2; shift 2; mount -t tmpfs -o size=\"$size\" nodulex-disk \"$dir\" && "
            "cp -p ./* \"$dir\"/ && cd \"$dir\" && exec \"$@\"",
            "sh",
            size,
            folder};
}

off_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Writes blocks into `path` until the disk has no block left; the size it reached.
off_t FillDisk(const std::string& path, off_t most) {
    const auto block = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::string bytes(block, 'x');
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    off_t size = 0;
    while (fd >= 0 && size < most &&
           write(fd, bytes.data(), block) == static_cast<ssize_t>(block)) {
        size += static_cast<off_t>(block);
    }
    if (fd >= 0) {
        close(fd);
    }
    return size;
}

// Whether `name` is one of the inventory history's files, which the history's own tests look at.
bool IsHistoryFile(const std::string& name) {
    return name.starts_with("Nodulex.db") || name == "Nodulex-history.log";
}

// Every file of `folder` but `except` and the history's, by name, with its content.
std::map<std::string, std::string> FolderContents(const std::string& folder,
                                                  const std::string& except) {
    std::map<std::string, std::string> files;
    glob_t found{};
    if (glob((folder + "/*").c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string name = std::string(found.gl_pathv[i]).substr(folder.size() + 1);
            if (name != except && !IsHistoryFile(name)) {
                files[name] = ReadPath(found.gl_pathv[i]);
            }
        }
    }
    globfree(&found);
    return files;
}

// `line` with the stamp of every per-scan log name in it replaced by "<stamp>". (Written out:
// std::regex trips g++ 12's maybe-uninitialized warning in the optimised sanitizer build.)
std::string WithoutLogStamps(const std::string& line) {
    static constexpr std::string_view kHead = "Nodulex-";
    static constexpr std::string_view kTail = ".Log";
    static constexpr std::size_t kStamp = 15;  // YYYYMMDD-HHMMSS
    const auto isStamp = [&](std::size_t at) {
        if (at + kStamp + kTail.size() > line.size()) {
            return false;
        }
        for (std::size_t i = 0; i < kStamp; ++i) {
            const char c = line[at + i];
            if (i == 8 ? c != '-' : (c < '0' || c > '9')) {
                return false;
            }
        }
        return line.compare(at + kStamp, kTail.size(), kTail) == 0;
    };
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = line.find(kHead, at)) != std::string::npos;) {
        const std::size_t stamp = found + kHead.size();
        out.append(line, at, stamp - at);
        if (isStamp(stamp)) {
            out += "<stamp>";
            at = stamp + kStamp;
        } else {
            at = stamp;
        }
    }
    return out + line.substr(at);
}

// The lines of the daemon's standard error once there are at least `count` (or after a few
// seconds), the stamp of a per-scan log's name replaced.
std::vector<std::string> ErrorLines(DaemonProcess& daemon, std::size_t count) {
    std::vector<std::string> lines;
    for (int wait = 0; wait < 50; ++wait) {
        lines.clear();
        std::istringstream errors(daemon.Errors());
        for (std::string line; std::getline(errors, line);) {
            lines.push_back(WithoutLogStamps(line));
        }
        if (lines.size() >= count) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    return lines;
}

// A disk that fills up under a running daemon: the scans that find no room publish nothing and
// leave the files as they were, and the operator is told of each file on standard error; a
// "Put" that finds no room changes nothing on disk, "See" and "Get" go on being answered, and
// once there is room again everything is written as before. The inventory database shares the
// disk and stays off standard error; what it does there is the history tests' business.
TEST_F(FaultTest, FullDiskKeepsTheDaemonServingWithItsFilesWhole) {
    constexpr char kDiskSize[] = "768k";  // room for the inventory database as well
    constexpr off_t kMostFill = 1 << 20;
    WorkDir seed;
    PrepareDaemonDir(seed, QuickSettings(kTcpBeuiA));
    // 1 MB and 0.5 MB; the daemon does without.
    ASSERT_EQ(std::remove(seed.File(kManufacturerFile).c_str()), 0);
    ASSERT_EQ(std::remove(seed.File(kManufacturerBlockFile).c_str()), 0);
    WorkDir client;
    ASSERT_TRUE(SaveSettings(client.File("b.cfg"), QuickSettings(kTcpBeuiB)));
    DaemonProcess daemon(Ns(), seed.path(), SmallDiskLauncher(kDiskSize, seed.path()), {},
                         DaemonProcess::ErrorOutput::kApart);
    int scans = 1;
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scans, 30s)) << daemon.Output();
    const std::string disk = "/proc/" + std::to_string(daemon.pid()) + "/cwd";
    const std::string filler = disk + "/filler";
    struct statfs fs {};
    ASSERT_EQ(statfs(disk.c_str(), &fs), 0);
    ASSERT_EQ(fs.f_type, TMPFS_MAGIC) << "the daemon does not work on the small disk";
    const auto scanAgain = [&] {
        std::this_thread::sleep_for(1100ms);  // the next per-scan log gets a name of its own
        Run();
        return daemon.WaitFor("Scan ended\n", ++scans, 30s);
    };

    // The common log grows until one more report no longer fits into its last block: appended on
    // the full disk, it is written in part and must be cut back.
    std::string published = See();
    ASSERT_EQ(WithoutTimes(published), QuickReport());
    const off_t block = sysconf(_SC_PAGESIZE);
    const auto reportSize = static_cast<off_t>(published.size());
    for (off_t size = FileSize(disk + "/Nodulex.Log");
         size % block == 0 || block - size % block >= reportSize;
         size = FileSize(disk + "/Nodulex.Log")) {
        ASSERT_LT(scans, 20) << "the common log does not grow";
        Run();
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", ++scans, 30s)) << daemon.Output();
    }
    published = See();

    // Full: the scan writes nothing and publishes nothing, and leaves no part of a file behind.
    const off_t filled = FillDisk(filler, kMostFill);
    ASSERT_GT(filled, 0);
    ASSERT_LT(filled, kMostFill);
    const auto before = FolderContents(disk, "filler");
    ASSERT_EQ(daemon.Errors(), "") << "a file failed while there was room";
    ASSERT_TRUE(scanAgain()) << daemon.Output();
    EXPECT_EQ(FolderContents(disk, "filler"), before);
    EXPECT_EQ(See(), published);
    const std::string noRoom = ": No space left on device";
    std::vector<std::string> told = {
        "nodulexd: could not write Nodulex.Log" + noRoom,
        "nodulexd: could not write Nodulex-<stamp>.Log" + noRoom,
        "nodulexd: could not write Nodulex.htm" + noRoom,
        "nodulexd: could not write Nodulex.txt" + noRoom,
    };
    EXPECT_EQ(ErrorLines(daemon, told.size()), told);

    // A "Put" finds no room for the file it receives: nothing changes; "Get" finds no room for
    // the file it sends and is refused.
    ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", client.File("b.cfg")));
    EXPECT_EQ(Get(), "");
    EXPECT_EQ(FolderContents(disk, "filler"), before);

    // Room for one block: the received file fits and is applied, the new main profile does not
    // fit and the old one stays whole.
    ASSERT_EQ(truncate(filler.c_str(), filled - block), 0);
    ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", client.File("b.cfg")));
    uint32_t timeout = 0;
    EXPECT_EQ(ProfileFault(Get(), &timeout), "");
    EXPECT_EQ(timeout, kTcpBeuiB);
    EXPECT_EQ(ReadPath(disk + "/NODULEX.INI"), before.at("NODULEX.INI"));
    EXPECT_EQ(See(), published);
    told.push_back("nodulexd: could not write NODULEX.INI" + noRoom);
    EXPECT_EQ(ErrorLines(daemon, told.size()), told);

    // Room again: the next scan's files are written and published, the next "Put" is stored.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    ASSERT_TRUE(scanAgain()) << daemon.Output();
    const std::string next = See();
    EXPECT_NE(next, published);
    EXPECT_EQ(WithoutTimes(next), QuickReport());
    const std::string log = ReadPath(disk + "/Nodulex.Log");
    EXPECT_TRUE(log.starts_with(before.at("Nodulex.Log")));
    for (const std::string& report : SplitReports(log)) {
        EXPECT_EQ(WithoutTimes(report), QuickReport());
    }
    ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", client.File("b.cfg")));
    bool stored = false;
    for (int i = 0; i < 50 && !stored; ++i) {
        std::this_thread::sleep_for(100ms);
        uint32_t storedTimeout = 0;
        stored = ProfileFault(ReadPath(disk + "/NODULEX.INI"), &storedTimeout).empty() &&
                 storedTimeout == kTcpBeuiB;
    }
    EXPECT_TRUE(stored) << "NODULEX.INI was not rewritten once there was room";

    EXPECT_FALSE(daemon.WaitStatus(0s).has_value()) << daemon.Output();
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
    EXPECT_EQ(ErrorLines(daemon, told.size()), told) << "more was told once there was room";
}

// Clients that send their request and then stop reading the file, beside one that only pauses:
// the daemon gives up on those that stopped once a chunk has waited kSendWaitMs to be taken,
// and meanwhile serves others and scans. The configuration port serves one connection at a
// time, so there a client that stopped reading must not keep it.
TEST_F(FaultTest, ClientsThatStopReadingAreDroppedAndHoldUpNobody) {
    constexpr std::size_t kLongFile = 64 * 1024;  // far more than a narrow connection holds
    constexpr auto kPause = std::chrono::milliseconds(kSendWaitMs / 2);
    constexpr auto kStop = std::chrono::milliseconds(kSendWaitMs + 3000);
    // The daemon's sockets get small send buffers, so that it has to wait for a client long
    // before a file has been sent, whatever the defaults of the machine would let it queue.
    const NamespaceSysctl sendBuffers(Ns(), "net/ipv4/tcp_wmem", "4096 16384 16384");
    ASSERT_TRUE(sendBuffers.set());
    WorkDir dir;
    ScanSettings settings;  // no interface: the sweep of the scanner's loopback makes the rows
    ASSERT_TRUE(AddPingRange(settings, "127.0.0.1", "127.0.5.255"));
    PrepareDaemonDir(dir, settings);
    DaemonProcess daemon(Ns(), dir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    const std::string report = See();
    ASSERT_GT(report.size(), kLongFile);

    // "Get" sends the settings keys alone, so its file always fits the buffers of even a
    // narrow connection: it is sent whole and closed at once, and the port never waits for the
    // reader.
    const std::string profile = Get();
    ASSERT_FALSE(profile.empty());

    struct Case {
        const char* name;
        uint16_t port;
        CommandBlock block;
        std::chrono::milliseconds pause;  // before it starts reading
        const std::string& file;
        bool whole;
    };
    const Case cases[] = {
        {"See, paused", kTestViewPort, BuildCommandBlock(kCommandSee, "see"), kPause, report, true},
        {"See, stopped reading", kTestViewPort, BuildCommandBlock(kCommandSee, "see"), kStop,
         report, false},
        {"Get, stopped reading", kTestConfigPort, BuildCommandBlock(kCommandGet, "get"), kStop,
         profile, true},
    };
    std::vector<std::string> received(std::size(cases));
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        readers.emplace_back([&, i] {
            const int fd = ConnectNarrow(Ns(), cases[i].port);
            if (fd >= 0 && SendCommandBlock(fd, cases[i].block)) {
                std::this_thread::sleep_for(cases[i].pause);
                received[i] = ReceiveStream(fd);
            }
            if (fd >= 0) {
                close(fd);
            }
        });
    }
    // Meanwhile both ports serve others and scans go on.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(See(), report);
    EXPECT_EQ(Get(), profile);
    Run();
    EXPECT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(received[i].size(), cases[i].whole ? cases[i].file.size() : 0u) << cases[i].name;
        if (cases[i].whole) {
            EXPECT_EQ(received[i], cases[i].file) << cases[i].name;
        }
    }
    // The configuration port is free again.
    EXPECT_EQ(Get(), profile);
    EXPECT_EQ(WithoutTimes(See()), WithoutTimes(report));
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
}

// Name service datagrams as the scanner sends them: a 32-letter name, no scope.
constexpr std::size_t kQuerySize = 50;
constexpr std::size_t kRecordTypeOffset = 46;
constexpr std::size_t kRecordLengthOffset = 54;
constexpr std::size_t kNameCountOffset = 56;
constexpr uint16_t kRecordNb = 0x0020;
constexpr uint16_t kRecordNbstat = 0x0021;
constexpr uint16_t kPositiveResponseFlags = 0x8500;  // response, authoritative, recursion desired

void PutUint16(std::vector<uint8_t>& datagram, std::size_t at, unsigned value) {
    datagram[at] = static_cast<uint8_t>(value >> 8 & 0xff);
    datagram[at + 1] = static_cast<uint8_t>(value & 0xff);
}

// A positive answer to `query` with transaction id `id` and one record of `type`.
std::vector<uint8_t> AnswerTo(std::span<const uint8_t> query, unsigned id, uint16_t type,
                              std::span<const uint8_t> data) {
    std::vector<uint8_t> answer(kRecordLengthOffset + 2 + data.size());
    PutUint16(answer, 0, id);
    PutUint16(answer, 2, kPositiveResponseFlags);
    PutUint16(answer, 6, 1);
    std::copy(query.begin() + 12, query.begin() + kRecordTypeOffset, answer.begin() + 12);
    PutUint16(answer, kRecordTypeOffset, type);
    PutUint16(answer, kRecordTypeOffset + 2, 1);  // class IN; time to live 0
    PutUint16(answer, kRecordLengthOffset, static_cast<unsigned>(data.size()));
    std::copy(data.begin(), data.end(), answer.begin() + kRecordLengthOffset + 2);
    return answer;
}

// Address entries of an NB record: flags, then the address (network byte order).
std::vector<uint8_t> AddressEntries(const std::vector<uint32_t>& addresses) {
    std::vector<uint8_t> data;
    for (uint32_t address : addresses) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
        data.insert(data.end(), {0, 0, bytes[0], bytes[1], bytes[2], bytes[3]});
    }
    return data;
}

// A node status listing names that a report line must not take as they are: escape sequences,
// line ends, a tab, DEL, bytes above 127, blanks only, sixteen characters, and the name of a
// real server. All are active unique server names.
std::vector<uint8_t> HostileNodeStatus() {
    const std::vector<std::string> names = {"\x1b[31mRED",      "TWO\r\nLINES", "\xff\xfe\xfdHIGH",
                                            "TAB\tNAME",        "DEL\x7fNAME",  "               ",
                                            "SIXTEEN-LETTERS!", "SALESSRV1"};
    std::vector<uint8_t> data = {static_cast<uint8_t>(names.size())};
    for (const std::string& name : names) {
        std::string field = name.substr(0, 15);
        field.resize(15, ' ');
        data.insert(data.end(), field.begin(), field.end());
        data.insert(data.end(), {0x20, 0x04, 0x00});
    }
    data.insert(data.end(), {0x02, 0xba, 0xd0, 0x00, 0x00, 0x01});  // unit id
    return data;
}

// One garbage answer to `query`, of a kind chosen at random.
std::vector<uint8_t> Garbage(std::span<const uint8_t> query, uint32_t own, std::mt19937& random) {
    const auto pick = [&](int n) { return std::uniform_int_distribution(0, n - 1)(random); };
    const auto noise = [&](std::size_t length) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(pick(256));
        }
        return bytes;
    };
    const unsigned id = static_cast<unsigned>(query[0] << 8 | query[1]);
    const std::vector<uint8_t> self = AddressEntries({own});
    std::vector<uint8_t> answer = AnswerTo(query, id, kRecordNb, self);
    switch (pick(10)) {
        case 0:
            return noise(static_cast<std::size_t>(pick(700)));
        case 1:
            return noise(60000);  // longer than any receive buffer of the scanner
        case 2:                   // cut short anywhere before its address
            answer.resize(static_cast<std::size_t>(pick(62)));
            return answer;
        case 3:  // the answer to some other query
            return AnswerTo(query, id ^ 0x5a5a, kRecordNb, self);
        case 4:  // the name as a pointer, to anywhere
            answer.erase(answer.begin() + 14, answer.begin() + kRecordTypeOffset);
            answer[12] = 0xc0;
            answer[13] = static_cast<uint8_t>(pick(256));
            return answer;
        case 5:  // a record far longer than the datagram
            PutUint16(answer, kRecordLengthOffset, 0xfff0);
            return answer;
        case 6:  // for a name nobody asked for, of any bytes at all
            for (std::size_t i = 13; i < 45; ++i) {
                answer[i] = static_cast<uint8_t>('A' + pick(16));
            }
            return answer;
        case 7: {  // more names than it holds
            std::vector<uint8_t> status = AnswerTo(query, id, kRecordNbstat, HostileNodeStatus());
            status[kNameCountOffset + 1] = 0xff;
            return status;
        }
        case 8:
            return AnswerTo(query, id, kRecordNbstat, HostileNodeStatus());
        default: {  // a group that 120 silent addresses of the subnet claim to be in
            std::vector<uint32_t> members = {own};
            for (uint32_t octet = 100; octet < 220; ++octet) {
                members.push_back(htonl((ntohl(own) & 0xffffff00u) | octet));
            }
            return AnswerTo(query, id, kRecordNb, AddressEntries(members));
        }
    }
}

// A peer gone wrong, in one host namespace of the LAN: every name service datagram that the
// scanner sends to it, by broadcast or not, gets a burst of garbage answers back, sent to the
// scanner only. It stops by itself after kMaxAnswers answers or kMaxTime, whichever comes first.
class GarbagePeer {
  public:
    static constexpr int kBurst = 250;
    static constexpr int kMaxAnswers = 10000;
    static constexpr auto kMaxTime = 40s;

    GarbagePeer(const std::string& ns, const std::string& ownIp, const std::string& scannerIp) {
        std::promise<bool> bound;
        auto ready = bound.get_future();
        thread_ = std::thread([this, ns, own = inet_addr(ownIp.c_str()),
                               scanner = inet_addr(scannerIp.c_str()),
                               bound = std::move(bound)]() mutable {
            const bool entered = InNamespace(ns, [&] {
                const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(137);
                address.sin_addr.s_addr = htonl(INADDR_ANY);  // broadcasts too
                const bool ok = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address),
                                                sizeof address) == 0;
                bound.set_value(ok);
                if (ok) {
                    Serve(fd, own, scanner);
                }
                if (fd >= 0) {
                    close(fd);
                }
            });
            if (!entered) {
                bound.set_value(false);
            }
        });
        ok_ = ready.get();
    }
    ~GarbagePeer() { Stop(); }
    GarbagePeer(const GarbagePeer&) = delete;
    GarbagePeer& operator=(const GarbagePeer&) = delete;

    bool ok() const { return ok_; }
    int answers() const { return answers_; }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    void Serve(int fd, uint32_t own, uint32_t scanner) {
        std::mt19937 random(1127);
        const auto end = std::chrono::steady_clock::now() + kMaxTime;
        std::vector<uint8_t> query(kMaxUdpDatagramSize);
        while (!stop_ && answers_ < kMaxAnswers && std::chrono::steady_clock::now() < end) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 50) != 1) {
                continue;
            }
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t length = recvfrom(fd, query.data(), query.size(), 0,
                                            reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (length < static_cast<ssize_t>(kQuerySize) || from.sin_addr.s_addr != scanner) {
                continue;
            }
            const std::span<const uint8_t> asked(query.data(), kQuerySize);
            for (int i = 0; i < kBurst && answers_ < kMaxAnswers; ++i) {
                const std::vector<uint8_t> answer = Garbage(asked, own, random);
                sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       fromSize);
                ++answers_;
            }
        }
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answers_{0};
    bool ok_ = false;
};

class FaultNetbiosTest : public LanSuite<FaultNetbiosTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxq" + std::to_string(getpid()), 12, true); }

  protected:
    void SetUp() override {
        LanSuite::SetUp();
        if (NotReady()) {
            return;
        }
    }

    static std::vector<LanHost> HostsOfA() {
        std::vector<LanHost> hosts;
        for (const LanHost& h : lan_->hosts()) {
            if (h.subnet == "A") {
                hosts.push_back(h);
            }
        }
        std::sort(hosts.begin(), hosts.end(), [](const LanHost& a, const LanHost& b) {
            return ntohl(inet_addr(a.ip.c_str())) < ntohl(inet_addr(b.ip.c_str()));
        });
        return hosts;
    }

    // The rows of the scanner's subnet; the NetBIOS column as `names` gives it by address.
    static std::string Rows(const std::map<std::string, std::string>& names) {
        std::string rows = ReportLine("127.0.0.1", "", "", "localhost");
        rows += ReportLine(lan_->Env("SCAN_IP"), MacText(lan_->Env("SCAN_MAC")), "",
                           lan_->Env("SCAN_NAME"));
        rows += kSeparatorLine;
        for (const LanHost& h : HostsOfA()) {
            const auto name = names.find(h.ip);
            rows +=
                ReportLine(h.ip, MacText(h.mac), name == names.end() ? "" : name->second, h.name);
        }
        return rows;
    }

    static std::string Body(const std::string& report) {
        const auto at = report.find(kColumnHeader);
        return at == std::string::npos ? std::string()
                                       : report.substr(at + std::strlen(kColumnHeader));
    }
};

// While a host with no name server of its own answers every query with garbage, a scan ends in
// time with a report in which every row but the NetBIOS column is as ever, and every NetBIOS
// name is printable and fits its column; the real servers have their own name or none. Once
// the garbage stops, the next scan names the servers exactly as without it.
TEST_F(FaultNetbiosTest, GarbageAndFloodsOfAnswersLeaveTheReportsWellFormed) {
    const LanHost bad = HostsOfA()[2];  // .11: a host without nmbd
    std::map<std::string, std::string> servers;
    for (const NetbiosPeer& p : lan_->netbiosPeers()) {
        ASSERT_NE(p.ip, bad.ip);
        if (p.workgroup == "SALES") {
            servers[p.ip] = p.name;
        }
    }
    GarbagePeer peer(bad.ns, bad.ip, lan_->Env("SCAN_IP"));
    ASSERT_TRUE(peer.ok());

    ScanSettings settings;
    settings.NumIPaddr = 1;
    settings.AddrInfoIP[0].address = inet_addr(lan_->Env("SCAN_IP").c_str());
    settings.AutoLog = 1;
    settings.NBactive = 1;
    WorkDir dir;
    PrepareDaemonDir(dir, settings);
    DaemonProcess daemon(lan_->Env("SCAN_NS"), dir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    const std::string during = Request(lan_->Env("SCAN_NS"), kTestViewPort, kCommandSee, "see");
    EXPECT_GT(peer.answers(), 0) << "the scan never asked the garbage peer";
    peer.Stop();

    EXPECT_TRUE(during.find("\r\nNetwork(s) - 10.77.0.0     Domain - SALES     Computer - "
                            "SCANNER\r\n" +
                            std::string(kColumnHeader)) != std::string::npos)
        << during;
    // Row by row: the NetBIOS column blanked, the report as ever; the names kept aside.
    std::map<std::string, std::string> names;
    std::istringstream lines(Body(during));
    std::string blanked;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.ends_with("\r")) << line;
        line.pop_back();
        ResultRow row = ParseResultRow(line);
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) << line;
        row.ip.erase(row.ip.find_last_not_of(' ') + 1);
        row.netbiosName.erase(row.netbiosName.find_last_not_of(' ') + 1);
        if (!row.netbiosName.empty()) {
            names[row.ip] = row.netbiosName;
        }
        if (line.size() > 31) {
            line.replace(31, std::min<std::size_t>(16, line.size() - 31), 16, ' ');
        }
        blanked += line + "\r\n";
    }
    EXPECT_EQ(blanked, Rows({}));
    for (const auto& [ip, name] : names) {
        EXPECT_LE(name.size(), kNetbiosNameSize - 1) << ip;
        if (ip != bad.ip) {
            EXPECT_EQ(name, servers.count(ip) != 0 ? servers.at(ip) : "") << ip;
        }
    }

    Request(lan_->Env("SCAN_NS"), kTestViewPort, kCommandRun, "run");
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
    EXPECT_EQ(Body(Request(lan_->Env("SCAN_NS"), kTestViewPort, kCommandSee, "see")),
              Rows(servers));
    EXPECT_FALSE(daemon.WaitStatus(0s).has_value()) << daemon.Output();
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
}

}  // namespace
}  // namespace nodulex::lan
