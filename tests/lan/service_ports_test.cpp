// The configuration port and the view port of a running nodulexd, over real TCP on the
// loopback of the test LAN's scanner namespace. Needs root (network namespaces); skipped
// otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sysexits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/address_ranges.h"
#include "common/profile_store.h"
#include "common/wire.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

// 16 characters each: the "Run" and "See" blocks are filled to the last byte.
constexpr char kRunPassword[] = "RunPassword16chr";
constexpr char kSeePassword[] = "SeePassword16chr";
const std::string kPasswords =
    std::string("put\nget\n") + kRunPassword + "\n" + kSeePassword + "\n";

// Holds the scan thread in the completion step for a few seconds, and says when it is there.
const char kSlowScript[] =
    "/* keeps the scan in its completion for a while */\n"
    "call lineout 'completing.txt', 'x'\n"
    "call lineout 'completing.txt'\n"
    "address system 'sleep 3'\n";

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

CommandBlock RawBlock(const std::string& bytes) {
    CommandBlock block{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
    return block;
}

// A TCP connection to 127.0.0.1:port from the address `from` of the namespace's loopback (any
// of 127.0.0.0/8), so that one namespace holds several peers. With a `timeout`, the connect
// gives up after it, as a client does that will not wait for ever. -1 when it cannot connect.
int ConnectFrom(const std::string& ns, const char* from, uint16_t port,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    int fd = -1;
    InNamespace(ns, [&] {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = inet_addr(from);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval limit{static_cast<time_t>(timeout.count() / 1000),
                            static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        if (fd >= 0 &&
            (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||  // connect's too
             bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
             connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)) {
            close(fd);
            fd = -1;
        }
    });
    return fd;
}

// True when the peer ends `fd` within `timeout`, by closing or resetting it.
bool Ended(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    char byte = 0;
    return poll(&entry, 1, static_cast<int>(timeout.count())) == 1 && recv(fd, &byte, 1, 0) <= 0;
}

ProfileContents ContentsOf(const std::string& text) {
    const auto contents =
        ParseProfile(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return contents ? *contents : ProfileContents{};
}

// The key names of each application of a profile.
std::map<std::string, std::set<std::string>> KeyNames(const std::string& text) {
    std::map<std::string, std::set<std::string>> names;
    for (const auto& [application, keys] : ContentsOf(text)) {
        for (const auto& [key, value] : keys) {
            names[application].insert(key);
        }
    }
    return names;
}

std::set<std::string> SettingsKeyNames() {
    std::set<std::string> names;
    for (const SettingsKeyInfo& key : SettingsKeys()) {
        names.insert(key.name);
    }
    return names;
}

// Sends `block` on `fd` in two segments, `first` bytes and then the rest a moment later; with
// TCP_NODELAY each goes out on its own.
bool SendInTwoSegments(int fd, const CommandBlock& block, std::size_t first) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const bool head = send(fd, block.data(), first, MSG_NOSIGNAL) == static_cast<ssize_t>(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t rest = block.size() - first;
    return head && send(fd, block.data() + first, rest, MSG_NOSIGNAL) == static_cast<ssize_t>(rest);
}

class ServicePortsTest : public LanSuite<ServicePortsTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxp" + std::to_string(getpid()), 3); }

  protected:
    void SetUp() override {
        LanSuite::SetUp();
        if (NotReady()) {
            return;
        }
    }

    static std::string Ns() { return lan_->Env("SCAN_NS"); }

    // Each of `count` silent addresses costs PingTO seconds: a scan that runs long enough to be
    // met by a request.
    static void MakeSlow(ScanSettings& s, int count = 2, int seconds = 2) {
        const std::string last = "10.77.0." + std::to_string(200 + count - 1);
        ASSERT_TRUE(AddPingRange(s, "10.77.0.200", last.c_str()));
        s.PingTO = seconds;
    }
    static void RequestScanner(InterfaceSet& s, uint32_t first = 0, uint32_t last = 0) {
        const int k = s.NumIPaddr++;
        s.AddrInfoIP[k].address = inet_addr(lan_->Env("SCAN_IP").c_str());
        s.NumIPinterval[k] = first == 0 ? 0 : 1;
        s.HostInterval[k].start[0] = first;
        s.HostInterval[k].stop[0] = last;
    }

    // A daemon on `settings`, with both ports bound.
    std::unique_ptr<DaemonProcess> Start(const WorkDir& dir, const ScanSettings& settings) {
        PrepareDaemonDir(dir, settings, kPasswords);
        return StartPrepared(dir);
    }
    std::unique_ptr<DaemonProcess> StartPrepared(const WorkDir& dir) {
        auto daemon = std::make_unique<DaemonProcess>(Ns(), dir.path());
        EXPECT_TRUE(daemon->WaitFor("Successful bind to NodulexC port\n", 1, 10s) &&
                    daemon->WaitFor("Successful bind to NodulexV port\n", 1, 10s))
            << daemon->Output();
        return daemon;
    }

    static std::string Get() { return Request(Ns(), kTestConfigPort, kCommandGet, "get"); }
    static std::string See() { return Request(Ns(), kTestViewPort, kCommandSee, kSeePassword); }
    static void Run() { Request(Ns(), kTestViewPort, kCommandRun, kRunPassword); }

    // A profile as the console reads it: the interface part straight into the record.
    static ScanSettings Decode(const WorkDir& dir, const std::string& profile) {
        dir.Write("decoded.ini", profile);
        ScanSettings s;
        LoadSettings(dir.File("decoded.ini"), s);
        return s;
    }
    // The daemon's main profile once `done` holds for it, polled for a while.
    static bool WaitForProfile(const WorkDir& dir, const std::function<bool(ScanSettings)>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done(Decode(dir, dir.Read("NODULEX.INI")))) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // Address, interface number and netmask of a (packed) entry, copied out for comparing.
    static std::tuple<uint32_t, int, uint32_t> EntryOf(const InterfaceAddress& entry) {
        const uint32_t address = entry.address;
        const int ifNumber = entry.ifNumber;
        const uint32_t netmask = entry.netmask;
        return {address, ifNumber, netmask};
    }
    static std::tuple<uint32_t, int, uint32_t> ScannerEntry() {
        return {inet_addr(lan_->Env("SCAN_IP").c_str()), 0, 0xffffff00u};
    }
    static std::string OnlyLog(const WorkDir& dir) {
        const auto logs = dir.Glob("Nodulex-*.Log");
        return logs.size() == 1 ? dir.Read(logs[0].substr(dir.path().size() + 1)) : std::string();
    }
};

TEST_F(ServicePortsTest, CommandBlocksAreAcceptedOnlyWithTheirWordAndPasswordOnTheirPort) {
    WorkDir dir;
    auto daemon = Start(dir, ScanSettings{});
    // Also the published result of a first scan that ends at once.
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    const std::string log = OnlyLog(dir);
    ASSERT_FALSE(log.empty());

    CommandBlock trailing = BuildCommandBlock(kCommandGet, "get");
    std::fill(trailing.begin() + 7, trailing.end(), 0xab);
    struct Case {
        const char* name;
        uint16_t port;
        CommandBlock block;
        bool answered;
    };
    const Case cases[] = {
        {"Get with its password", kTestConfigPort, BuildCommandBlock("Get", "get"), true},
        {"Get, bytes after the terminator", kTestConfigPort, trailing, true},
        {"Get with a wrong password", kTestConfigPort, BuildCommandBlock("Get", "got"), false},
        {"Get, password plus one character", kTestConfigPort, BuildCommandBlock("Get", "gett"),
         false},
        {"Get with an empty password", kTestConfigPort, BuildCommandBlock("Get", ""), false},
        {"get in lower case", kTestConfigPort, BuildCommandBlock("get", "get"), false},
        {"Get with the Put password", kTestConfigPort, BuildCommandBlock("Get", "put"), false},
        {"Run on the configuration port", kTestConfigPort, BuildCommandBlock("Run", kRunPassword),
         false},
        {"See on the configuration port", kTestConfigPort, BuildCommandBlock("See", kSeePassword),
         false},
        {"See with its 16-character password", kTestViewPort,
         BuildCommandBlock("See", kSeePassword), true},
        {"See, password plus one character", kTestViewPort,
         RawBlock(std::string("See") + kSeePassword + "x"), false},
        {"See with 15 of its characters", kTestViewPort,
         BuildCommandBlock("See", std::string(kSeePassword, 15)), false},
        {"See with the Run password", kTestViewPort, BuildCommandBlock("See", kRunPassword), false},
        {"Get on the view port", kTestViewPort, BuildCommandBlock("Get", "get"), false},
        {"Put on the view port", kTestViewPort, BuildCommandBlock("Put", "put"), false},
        {"Run, password plus one character", kTestViewPort,
         RawBlock(std::string("Run") + kRunPassword + "x"), false},
        {"Run with a wrong password", kTestViewPort, BuildCommandBlock("Run", "run"), false},
    };
    for (const Case& c : cases) {
        const std::string file = Request(Ns(), c.port, c.block);
        EXPECT_EQ(!file.empty(), c.answered) << c.name;
        if (c.port == kTestViewPort && c.answered) {
            EXPECT_EQ(file, log) << c.name;
        }
    }
    // None of the refused "Run"s started a scan; one with all 16 characters does.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Count(daemon->Output(), "Scan started"), 1) << daemon->Output();
    const int fd = ConnectIn(Ns(), kTestViewPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendCommandBlock(fd, BuildCommandBlock(kCommandRun, kRunPassword)));
    // Nothing sent back; closed a moment late, as this peer was refused many times above.
    EXPECT_TRUE(ClosedWithoutData(fd, 5s));
    close(fd);
    EXPECT_TRUE(daemon->WaitFor("Scan started", 2, 10s)) << daemon->Output();
}

TEST_F(ServicePortsTest, CommandBlockInTwoSegmentsIsAcceptedOnBothPorts) {
    WorkDir dir;
    auto daemon = Start(dir, ScanSettings{});
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    const std::string log = OnlyLog(dir);
    ASSERT_FALSE(log.empty());

    // Each cut falls inside the password, so that the first segment alone is refused.
    struct Case {
        uint16_t port;
        CommandBlock block;
        std::size_t first;
    };
    const Case cases[] = {
        {kTestConfigPort, BuildCommandBlock(kCommandGet, "get"), 5},
        {kTestViewPort, BuildCommandBlock(kCommandSee, kSeePassword), 7},
        {kTestViewPort, BuildCommandBlock(kCommandRun, kRunPassword), 7},
    };
    for (const Case& c : cases) {
        const int fd = ConnectIn(Ns(), c.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendInTwoSegments(fd, c.block, c.first));
        const std::string file = ReceiveStream(fd);
        close(fd);
        const std::string word(c.block.begin(), c.block.begin() + 3);
        if (word == kCommandGet) {
            EXPECT_EQ(file, dir.Read("NODULEX.CFG")) << word;
            EXPECT_FALSE(file.empty()) << word;
        } else if (word == kCommandSee) {
            EXPECT_EQ(file, log) << word;
        }
    }
    EXPECT_TRUE(daemon->WaitFor("Scan started", 2, 10s)) << "the Run was refused";
}

TEST_F(ServicePortsTest, CommandsWithoutAPasswordRefuseEveryBlockAndSaySo) {
    // No file at all, and a file readable by others with an empty and a missing line.
    struct Case {
        const char* name;
        std::optional<std::string> passwords;
        mode_t mode;
        std::vector<std::string> notes;
        std::vector<std::string> closed;  // commands that must refuse the empty password
    };
    const Case cases[] = {
        {"no password file",
         std::nullopt,
         0,
         {"nodulexd: cannot read Nodulex.pwd (not found): every request is refused\n"},
         {kCommandPut, kCommandGet, kCommandRun, kCommandSee}},
        {"empty Get line, no See line, mode 0644",
         "put\n\nrun\n",
         0644,
         {"nodulexd: no password for Get in Nodulex.pwd: Get requests are refused\n",
          "nodulexd: no password for See in Nodulex.pwd: See requests are refused\n",
          "nodulexd: Nodulex.pwd is open to group or others; chmod 600 it\n"},
         {kCommandGet, kCommandSee}},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        PrepareDaemonDir(dir, ScanSettings{});
        std::remove(dir.File("Nodulex.pwd").c_str());
        if (c.passwords) {
            dir.Write("Nodulex.pwd", *c.passwords);
            ASSERT_EQ(chmod(dir.File("Nodulex.pwd").c_str(), c.mode), 0);
        }
        auto daemon = StartPrepared(dir);
        ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
        for (const std::string& note : c.notes) {
            EXPECT_EQ(Count(daemon->Output(), note), 1) << c.name << "\n" << daemon->Output();
        }
        for (const std::string& word : c.closed) {
            const bool config = word == kCommandGet || word == kCommandPut;
            const int fd = ConnectIn(Ns(), config ? kTestConfigPort : kTestViewPort);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(SendCommandBlock(fd, BuildCommandBlock(word, "")));
            // Closed without data; "Put" too: the daemon would otherwise wait for a file.
            EXPECT_TRUE(ClosedWithoutData(fd, 2500ms)) << c.name << ": " << word;
            close(fd);
        }
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(Count(daemon->Output(), "Scan started"), 1) << c.name << ": a scan was run";
        if (c.passwords) {  // a command that has its password is served as ever
            Request(Ns(), kTestViewPort, kCommandRun, "run");
            EXPECT_TRUE(daemon->WaitFor("Scan started", 2, 10s)) << c.name;
        }
    }
}

TEST_F(ServicePortsTest, RepeatedWrongPasswordsAreHeldReportedAndCostOtherPeersNothing) {
    WorkDir dir;
    auto daemon = Start(dir, ScanSettings{});
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    const std::string log = OnlyLog(dir);
    ASSERT_FALSE(log.empty());
    const CommandBlock wrongSee = BuildCommandBlock(kCommandSee, "guess");
    const CommandBlock wrongGet = BuildCommandBlock(kCommandGet, "guess");

    // A wrong block from the guesser 127.0.0.1; the connection, and when it was sent.
    auto guess = [&](uint16_t port, const CommandBlock& block) {
        const int fd = ConnectFrom(Ns(), "127.0.0.1", port);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(SendCommandBlock(fd, block));
        return std::pair(fd, std::chrono::steady_clock::now());
    };
    for (int i = 0; i < 5; ++i) {
        const auto [fd, sent] = guess(kTestViewPort, wrongSee);
        EXPECT_TRUE(ClosedWithoutData(fd, 2s)) << i;
        close(fd);
    }

    // From the sixth on the guesser's connections stay open a while, on either port ...
    for (const auto& [port, block] :
         {std::pair(kTestViewPort, wrongSee), std::pair(kTestConfigPort, wrongGet)}) {
        const auto [fd, sent] = guess(port, block);
        // ... while another peer is served, also on the port that serves one at a time.
        const int other = ConnectFrom(Ns(), "127.0.0.2", port);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(SendCommandBlock(other, port == kTestViewPort
                                                ? BuildCommandBlock(kCommandSee, kSeePassword)
                                                : BuildCommandBlock(kCommandGet, "get")));
        const std::string served = ReceiveStream(other);
        close(other);
        EXPECT_FALSE(served.empty()) << port;
        EXPECT_FALSE(ClosedWithoutData(fd, 0ms)) << port << ": the guess was closed at once";

        EXPECT_TRUE(ClosedWithoutData(fd, 5s)) << port;
        EXPECT_GE(std::chrono::steady_clock::now() - sent, 900ms) << port;
        close(fd);
    }
    // The guesser's right password is still served.
    EXPECT_EQ(See(), log);
    EXPECT_TRUE(
        daemon->WaitFor("nodulexd: 1 refused request from 127.0.0.1 in the last minute\n", 1, 5s))
        << daemon->Output();
    EXPECT_EQ(Count(daemon->Output(), "refused request"), 1) << "more than one report a minute";
    EXPECT_EQ(Count(daemon->Output(), "127.0.0.2"), 0) << daemon->Output();
}

TEST_F(ServicePortsTest, SilentClientsAreDroppedAndHoldUpNobodyForLong) {
    WorkDir dir;
    auto daemon = Start(dir, ScanSettings{});
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();

    // Configuration port: a "Get" is served beside a silent client, which is dropped later.
    const int silent = ConnectIn(Ns(), kTestConfigPort);
    ASSERT_GE(silent, 0);
    std::this_thread::sleep_for(200ms);  // the daemon has taken the silent one
    EXPECT_FALSE(Get().empty()) << "the Get was not served";
    EXPECT_FALSE(ClosedWithoutData(silent, 0ms)) << "served only once the silent one was dropped";
    EXPECT_TRUE(ClosedWithoutData(silent, 10s));
    close(silent);

    // View port: a silent client holds only its own thread.
    const int quiet = ConnectIn(Ns(), kTestViewPort);
    ASSERT_GE(quiet, 0);
    EXPECT_FALSE(See().empty());
    EXPECT_FALSE(ClosedWithoutData(quiet, 0ms)) << "dropped before its time";
    EXPECT_TRUE(ClosedWithoutData(quiet, 10s));
    close(quiet);

    // A client that closes at once costs nothing.
    for (const uint16_t port : {kTestConfigPort, kTestViewPort}) {
        const int fd = ConnectIn(Ns(), port);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    EXPECT_FALSE(Get().empty());
    EXPECT_FALSE(See().empty());
}

TEST_F(ServicePortsTest, SilentClientsThatKeepReconnectingHoldUpNoGet) {
    WorkDir dir;
    auto daemon = Start(dir, ScanSettings{});
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();

    // Five clients that connect, say nothing until they are dropped, and connect again.
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::vector<std::thread> silent;
    for (int i = 0; i < 5; ++i) {
        silent.emplace_back([&] {
            while (!stop) {
                const int fd = ConnectFrom(Ns(), "127.0.0.1", kTestConfigPort, 1s);
                if (fd < 0) {
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
                while (!stop && !Ended(fd, 100ms)) {
                }
                dropped += stop ? 0 : 1;
                close(fd);
            }
        });
    }
    std::this_thread::sleep_for(500ms);  // all five are connected
    // Each "Get" as a client makes it: it waits 3 seconds to connect, and 3 for data.
    int served = 0;
    for (int i = 0; i < 4; ++i) {
        const int fd = ConnectFrom(Ns(), "127.0.0.2", kTestConfigPort, 3s);
        if (fd >= 0) {
            served += SendCommandBlock(fd, BuildCommandBlock(kCommandGet, "get")) &&
                              !ReceiveStream(fd).empty()
                          ? 1
                          : 0;
            close(fd);
        }
        std::this_thread::sleep_for(700ms);
    }
    stop = true;
    for (std::thread& t : silent) {
        t.join();
    }
    EXPECT_EQ(served, 4);
    EXPECT_GE(dropped, 5) << "the silent clients were not dropped";
    EXPECT_EQ(Count(daemon->Output(), "refused"), 0) << "silence counted as a guess";
}

// More connections than the port takes at once wait in its listen queue, and are served as
// soon as places are free.
TEST_F(ServicePortsTest, ConnectionsBeyondThoseTakenAtOnceWaitTheirTurn) {
    WorkDir dir;
    auto daemon = Start(dir, ScanSettings{});
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    std::vector<int> silent;
    for (int i = 0; i < kMaxConfigConnections + 4; ++i) {
        silent.push_back(ConnectFrom(Ns(), "127.0.0.1", kTestConfigPort, 1s));
        EXPECT_GE(silent.back(), 0) << i;
    }
    std::this_thread::sleep_for(300ms);  // every place is taken, and the rest are queued
    const int fd = ConnectFrom(Ns(), "127.0.0.2", kTestConfigPort, 3s);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendCommandBlock(fd, BuildCommandBlock(kCommandGet, "get")));
    EXPECT_FALSE(ReceiveStream(fd).empty()) << "the queued Get was not served";
    close(fd);
    int dropped = 0;
    for (const int connection : silent) {
        dropped += connection >= 0 && ClosedWithoutData(connection, 5s) ? 1 : 0;
        close(connection);
    }
    EXPECT_EQ(dropped, kMaxConfigConnections + 4);
}

// A "Put" that goes on too long or brings too much fails as a broken one does, and while one
// trickles the port serves others.
TEST_F(ServicePortsTest, PutPastItsDeadlineOrSizeIsCutOffAndChangesNothing) {
    WorkDir dir;
    ScanSettings settings;
    settings.TcpBeuiTO = 20;
    auto daemon = Start(dir, settings);
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    const std::string before = Get();
    ASSERT_FALSE(before.empty());
    const auto unchanged = [&](const char* name) {
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = access(dir.File("NODULEX.CFG").c_str(), F_OK) != 0;
            std::this_thread::sleep_for(gone ? 0ms : 50ms);
        }
        EXPECT_TRUE(gone) << name << ": NODULEX.CFG outlived the cut-off transfer";
        EXPECT_EQ(dir.Glob("NODULEX.CFG.*"), std::vector<std::string>()) << name;
        EXPECT_EQ(Get(), before) << name;
        EXPECT_EQ(Decode(dir, dir.Read("NODULEX.INI")).TcpBeuiTO, 20u) << name;
    };

    // 1 MiB: a profile whose settings are fine but which carries a long key.
    ScanSettings sent;
    sent.TcpBeuiTO = 50;
    ASSERT_TRUE(SaveSettings(dir.File("long.cfg"), sent));
    {
        auto profile = Profile::Open(dir.File("long.cfg"));
        ASSERT_TRUE(profile.has_value());
        ASSERT_TRUE(profile->Write(kApplicationName, "Padding",
                                   std::vector<uint8_t>(512 * 1024, 0x5a)));  // in hex: 1 MiB
        ASSERT_TRUE(profile->Close());
    }
    ASSERT_GE(dir.Read("long.cfg").size(), 1024u * 1024u);
    ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", dir.File("long.cfg")));
    EXPECT_TRUE(
        daemon->WaitFor("nodulexd: Put from 127.0.0.1 cut off: more than 65536 bytes; the "
                        "settings in use stay\n",
                        1, 10s))
        << daemon->Output();
    unchanged("1 MiB");

    // A byte every 2.5 seconds: each comes within the 3-second wait for data, so only the
    // deadline ends the transfer.
    const int trickler = ConnectIn(Ns(), kTestConfigPort);
    ASSERT_GE(trickler, 0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendCommandBlock(trickler, BuildCommandBlock(kCommandPut, "put")));
    std::atomic<bool> cut{false};
    std::chrono::steady_clock::duration lasted{};
    std::thread trickle([&] {
        const auto limit = kPutDeadline + 15s;
        for (uint8_t byte = kChunkMore; !cut && std::chrono::steady_clock::now() - started < limit;
             byte = 'x') {
            send(trickler, &byte, 1, MSG_NOSIGNAL);
            if (Ended(trickler, 2500ms)) {
                lasted = std::chrono::steady_clock::now() - started;
                cut = true;
            }
        }
    });
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(Get(), before) << "the trickling Put held up a Get";
    EXPECT_FALSE(cut) << "cut off before its deadline";
    trickle.join();
    close(trickler);
    EXPECT_TRUE(cut) << "the trickle went on past the deadline";
    EXPECT_GE(lasted, kPutDeadline);
    EXPECT_TRUE(daemon->WaitFor(
        "nodulexd: Put from 127.0.0.1 cut off: not complete within 30 seconds; the settings in "
        "use stay\n",
        1, 5s))
        << daemon->Output();
    unchanged("trickle");
}

// Nothing but the settings keys stays of a "Put": neither a "Get" nor NODULEX.INI carries the
// rest on, and its "WinPos" reaches no per-user profile. The viewer's "WinPos" in NODULEX.INI
// stays.
TEST_F(ServicePortsTest, PutKeepsOnlyTheSettingsKeys) {
    WorkDir dir;
    // The daemon's per-user profile, in the test's folder rather than the real home.
    struct ConfigHome {
        std::optional<std::string> old;
        explicit ConfigHome(const std::string& path) {
            if (const char* value = std::getenv("XDG_CONFIG_HOME")) {
                old = value;
            }
            setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        }
        ~ConfigHome() {
            old ? setenv("XDG_CONFIG_HOME", old->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
        }
    } config(dir.File("config"));
    PrepareDaemonDir(dir, ScanSettings{}, kPasswords);
    const std::vector<uint8_t> viewerPosition = {1, 2, 3, 4};
    {
        auto ini = Profile::Open(dir.File("NODULEX.INI"));
        ASSERT_TRUE(ini.has_value());
        ASSERT_TRUE(ini->Write(kApplicationName, "WinPos", viewerPosition));
        ASSERT_TRUE(ini->Close());
    }
    auto daemon = StartPrepared(dir);
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    const std::string userProfile = "config/nodulex/user.ini";
    const ProfileContents userBefore = ContentsOf(dir.Read(userProfile));
    ASSERT_EQ(userBefore, (ProfileContents{{"Nodulex", {{"WinPos", viewerPosition}}}}));

    ScanSettings sent;
    sent.TcpBeuiTO = 30;
    ASSERT_TRUE(SaveSettings(dir.File("sent.cfg"), sent));
    {
        auto profile = Profile::Open(dir.File("sent.cfg"));
        ASSERT_TRUE(profile.has_value());
        ASSERT_TRUE(profile->Write(kApplicationName, "Extra", std::vector<uint8_t>(100, 0x5a)));
        ASSERT_TRUE(profile->Write(kApplicationName, "WinPos", std::vector<uint8_t>{9, 9}));
        ASSERT_TRUE(profile->Write("Other", "Key", std::vector<uint8_t>{7}));
        ASSERT_TRUE(profile->Close());
    }
    ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", dir.File("sent.cfg")));
    // Fetched right after the Put, the settings are those it sent: the Get waits for it.
    const std::map<std::string, std::set<std::string>> settingsOnly = {
        {"Nodulex", SettingsKeyNames()}};
    for (int i = 0; i < 2; ++i) {  // also the NODULEX.CFG that the first one left
        const std::string profile = Get();
        EXPECT_EQ(KeyNames(profile), settingsOnly) << "Get " << i;
        EXPECT_EQ(Decode(dir, profile).TcpBeuiTO, 30u) << "Get " << i;
    }
    ASSERT_TRUE(WaitForProfile(dir, [](const ScanSettings& s) { return s.TcpBeuiTO == 30; }))
        << "NODULEX.INI was not rewritten";
    std::map<std::string, std::set<std::string>> withPosition = settingsOnly;
    withPosition["Nodulex"].insert("WinPos");
    EXPECT_EQ(KeyNames(dir.Read("NODULEX.INI")), withPosition);
    EXPECT_EQ(ContentsOf(dir.Read("NODULEX.INI")).at("Nodulex").at("WinPos"), viewerPosition);
    EXPECT_EQ(ContentsOf(dir.Read(userProfile)), userBefore);
}

TEST_F(ServicePortsTest, GetSendsEveryKeyWithTheLiveInterfacesAndKeepsAbsentOnes) {
    WorkDir dir;
    ScanSettings settings;
    settings.ArpTO = 3;
    RequestScanner(settings);  // scanned over its whole subnet
    settings.AddrInfoIP[settings.NumIPaddr++].address = inet_addr("10.99.0.1");  // not here
    auto daemon = Start(dir, settings);
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 60s)) << daemon->Output();

    const std::string profile = Get();
    ASSERT_FALSE(profile.empty());
    EXPECT_EQ(dir.Read("NODULEX.CFG"), profile);
    for (const SettingsKeyInfo& key : SettingsKeys()) {
        EXPECT_NE(profile.find("\n" + std::string(key.name) + " ="), std::string::npos) << key.name;
    }
    const ScanSettings got = Decode(dir, profile);
    ASSERT_EQ(got.NumIPaddr, 2);
    EXPECT_EQ(EntryOf(got.AddrInfoIP[0]), ScannerEntry());
    // The whole subnet, as the ARP phase recorded it.
    ASSERT_EQ(got.NumIPinterval[0], 1);
    EXPECT_EQ(got.HostInterval[0].start[0], 1u);
    EXPECT_EQ(got.HostInterval[0].stop[0], 254u);
    // Not scanned while the machine lacks its address, but kept as it was requested.
    EXPECT_EQ(EntryOf(got.AddrInfoIP[1]), EntryOf(settings.AddrInfoIP[1]));
    EXPECT_EQ(got.NumIPinterval[1], 0);
}

TEST_F(ServicePortsTest, PutWhileIdleIsAppliedAtOnce) {
    WorkDir dir;
    auto daemon = Start(dir, ScanSettings{});
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();

    ScanSettings sent;
    RequestScanner(sent, 10, 12);
    sent.TcpBeuiTO = 30;
    ASSERT_TRUE(SaveSettings(dir.File("sent.cfg"), sent));
    ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", dir.File("sent.cfg")));

    ASSERT_TRUE(WaitForProfile(dir, [](const ScanSettings& s) { return s.NumIPaddr == 1; }))
        << "NODULEX.INI was not rewritten";
    const ScanSettings stored = Decode(dir, dir.Read("NODULEX.INI"));
    EXPECT_EQ(stored.TcpBeuiTO, 30u);
    // Rebuilt from the machine's own entry, not copied from the file that came in.
    EXPECT_EQ(EntryOf(stored.AddrInfoIP[0]), ScannerEntry());
    EXPECT_EQ(stored.NumIPinterval[0], 1);
    EXPECT_EQ(stored.HostInterval[0].start[0], 10u);
    EXPECT_EQ(stored.HostInterval[0].stop[0], 12u);
    EXPECT_EQ(Decode(dir, Get()).NumIPaddr, 1);
    EXPECT_EQ(Count(daemon->Output(), "Scan started"), 1) << "applied without a scan";
}

TEST_F(ServicePortsTest, PutDuringAScanIsAppliedOnceAtItsEnd) {
    WorkDir dir;
    ScanSettings settings;
    MakeSlow(settings, 3);
    auto daemon = Start(dir, settings);
    ASSERT_TRUE(daemon->WaitFor("Scan started", 1, 10s)) << daemon->Output();
    const std::string before = dir.Read("NODULEX.INI");

    ScanSettings sent;  // no ping ranges: the running one still ends, the next scan is quick
    RequestScanner(sent, 10, 12);
    sent.TcpBeuiTO = 30;
    ASSERT_TRUE(SaveSettings(dir.File("sent.cfg"), sent));
    ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", dir.File("sent.cfg")));

    // The other settings count at once; the interfaces and the main profile wait.
    ScanSettings during;
    for (int i = 0; i < 50 && during.TcpBeuiTO != 30; ++i) {
        during = Decode(dir, Get());
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(Count(daemon->Output(), "Scan ended"), 0) << "the scan ended too soon for the test";
    EXPECT_EQ(during.TcpBeuiTO, 30u);
    EXPECT_EQ(during.NumIPaddr, 0);
    EXPECT_EQ(dir.Read("NODULEX.INI"), before);

    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    ASSERT_TRUE(WaitForProfile(dir, [](const ScanSettings& s) { return s.NumIPaddr == 1; }));
    EXPECT_EQ(Decode(dir, Get()).NumIPaddr, 1);

    // Once: the next scan's end leaves the main profile as it is.
    struct stat applied {};
    ASSERT_EQ(stat(dir.File("NODULEX.INI").c_str(), &applied), 0);
    Run();
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 2, 60s)) << daemon->Output();
    struct stat after {};
    ASSERT_EQ(stat(dir.File("NODULEX.INI").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, applied.st_ino) << "NODULEX.INI was written again";
}

TEST_F(ServicePortsTest, BrokenOffPutLeavesTheSettingsAndRemovesTheTransferFile) {
    WorkDir dir;
    ScanSettings settings;
    settings.TcpBeuiTO = 20;
    auto daemon = Start(dir, settings);
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    const std::string before = Get();
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(dir.Read("NODULEX.CFG").empty());

    // The block, one whole chunk of a longer file, then the client goes away.
    ScanSettings sent;
    sent.TcpBeuiTO = 50;
    ASSERT_TRUE(SaveSettings(dir.File("sent.cfg"), sent));
    const std::string text = dir.Read("sent.cfg");
    ASSERT_GT(text.size(), kChunkDataSize);
    const int fd = ConnectIn(Ns(), kTestConfigPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendCommandBlock(fd, BuildCommandBlock(kCommandPut, "put")));
    const std::string chunk =
        std::string(1, static_cast<char>(kChunkMore)) + text.substr(0, kChunkDataSize);
    ASSERT_EQ(send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(chunk.size()));
    close(fd);

    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::this_thread::sleep_for(50ms);
        gone = access(dir.File("NODULEX.CFG").c_str(), F_OK) != 0;
    }
    EXPECT_TRUE(gone) << "NODULEX.CFG outlived the broken transfer";
    EXPECT_EQ(Get(), before);
    EXPECT_EQ(Decode(dir, dir.Read("NODULEX.INI")).TcpBeuiTO, 20u);
}

TEST_F(ServicePortsTest, RunDuringTheProbesIsAbsorbed) {
    WorkDir dir;
    ScanSettings settings;
    MakeSlow(settings);
    auto daemon = Start(dir, settings);
    ASSERT_TRUE(daemon->WaitFor("Scan started", 1, 10s)) << daemon->Output();
    Run();
    Run();
    ASSERT_EQ(Count(daemon->Output(), "Scan ended"), 0) << "the scan ended too soon for the test";
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Count(daemon->Output(), "Scan started"), 1) << daemon->Output();
}

TEST_F(ServicePortsTest, RunDuringTheCompletionQueuesExactlyOneMoreScan) {
    WorkDir dir;
    ScanSettings settings;
    settings.AutoLog = 1;
    settings.CommonLog = 0;
    dir.Write("NodulexP.cmd", kSlowScript);
    auto daemon = Start(dir, settings);
    bool completing = false;
    for (int i = 0; i < 200 && !completing; ++i) {
        std::this_thread::sleep_for(50ms);
        completing = !dir.Read("completing.txt").empty();
    }
    ASSERT_TRUE(completing) << daemon->Output();
    Run();
    Run();
    ASSERT_EQ(Count(daemon->Output(), "Scan ended"), 0) << "the completion ended too soon";
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 2, 30s)) << daemon->Output();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Count(daemon->Output(), "Scan started"), 2) << daemon->Output();
}

TEST_F(ServicePortsTest, SeeSendsTheNewestCompletedScanOnly) {
    WorkDir dir;
    ScanSettings settings;
    MakeSlow(settings);
    auto daemon = Start(dir, settings);
    ASSERT_TRUE(daemon->WaitFor("Scan started", 1, 10s)) << daemon->Output();
    EXPECT_EQ(See(), "") << "a result before the first scan completed";
    ASSERT_EQ(Count(daemon->Output(), "Scan ended"), 0) << "the scan ended too soon for the test";

    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    const std::string first = OnlyLog(dir);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(See(), first);

    std::this_thread::sleep_for(1100ms);  // the next scan's log gets a name of its own
    Run();
    ASSERT_TRUE(daemon->WaitFor("Scan started", 2, 10s)) << daemon->Output();
    EXPECT_EQ(See(), first) << "during a scan, the previous scan's file";
    ASSERT_EQ(Count(daemon->Output(), "Scan ended"), 1) << "the scan ended too soon for the test";

    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 2, 30s)) << daemon->Output();
    const auto logs = dir.Glob("Nodulex-*.Log");
    ASSERT_EQ(logs.size(), 2u);
    const std::string second = dir.Read(logs[1].substr(dir.path().size() + 1));  // sorted by time
    EXPECT_EQ(See(), second);
}

// The system services database of the scanner namespace, without our two services, for as long
// as the test runs.
class SystemServicesWithoutOurs {
  public:
    explicit SystemServicesWithoutOurs(const std::string& ns)
        : path_("/etc/netns/" + ns + "/services") {
        std::ifstream system("/etc/services");
        std::ofstream out(path_);
        for (std::string line; std::getline(system, line);) {
            if (line.find("Nodulex") == std::string::npos) {
                out << line << "\n";
            }
        }
    }
    ~SystemServicesWithoutOurs() { std::remove(path_.c_str()); }

  private:
    std::string path_;
};

TEST_F(ServicePortsTest, MissingOrTakenPortEndsTheDaemonWithItsMessage) {
    const SystemServicesWithoutOurs system(Ns());
    const std::string config = "NodulexC " + std::to_string(kTestConfigPort) + "/tcp\n";
    const std::string view = "NodulexV " + std::to_string(kTestViewPort) + "/tcp\n";
    struct Case {
        const char* message;
        std::string services;
        uint16_t taken;  // a port someone else already listens on; 0: none
    };
    const Case cases[] = {
        {"Can not found NodulexC port\n", view, 0},
        {"Can not found NodulexV port\n", config, 0},
        {"Can not bind to NodulexC port\n", config + view, kTestConfigPort},
        {"Can not bind to NodulexV port\n", config + view, kTestViewPort},
    };
    for (const Case& c : cases) {
        int holder = -1;
        if (c.taken != 0) {
            InNamespace(Ns(), [&] {
                holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const int on = 1;  // earlier daemons' connections may linger in TIME_WAIT
                setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(c.taken);
                ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                          0);
                ASSERT_EQ(listen(holder, 1), 0);
            });
        }
        WorkDir dir;
        PrepareDaemonDir(dir, ScanSettings{}, kPasswords);
        dir.Write("services", c.services);
        DaemonProcess daemon(Ns(), dir.path());
        EXPECT_EQ(daemon.WaitExit(15s), EX_UNAVAILABLE) << c.message;  // a failure for systemd
        EXPECT_EQ(Count(daemon.Output(), c.message), 1) << daemon.Output();
        if (holder >= 0) {
            close(holder);
        }
    }
}

}  // namespace
}  // namespace nodulex::lan
