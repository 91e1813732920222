// The daemon's start-up as an operator meets it: its command line, the address its ports are
// bound to, a settings file that cannot be used, and ports that cannot be served. The real
// nodulexd runs in the scanner namespace of a small test LAN. Needs root (network namespaces);
// skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sysexits.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wire.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;
using ErrorOutput = DaemonProcess::ErrorOutput;

// Compared in full: each command line error ends with this text, and the output of --help begins
// with it. It has no line end of its own, so the tests add "\n" where they expect one.
constexpr char kUsage[] =
    "usage: nodulexd [--listen ADDRESS] [--keep-logs N] [--window N] [--rate PPS] "
    "[--database FILE|URL|CONNINFO|none] [--site NAME] [--keep-days N] [--gone-after N] "
    "[--on-change PROGRAM] [--settings FILE] [--metrics FILE] [--watch] [--no-mdns] [--mdns-wait "
    "MS] [--no-ipv6] [--help] "
    "[--version]";
// The line a daemon without --settings writes when its profile holds neither an interface nor a
// ping range. It carries its own "\n", so expected texts are built by plain appending. With
// --settings the advice is worded differently, and that test spells out its own text.
constexpr char kNothingToScanLine[] =
    "nodulexd: nothing to scan: no interface and no ping range is set, so each scan finds only "
    "this machine's own addresses; set one with nodulexctl set 'interface=ADDRESS' or with an "
    "\"interface = ADDRESS\" line in a settings file (--settings FILE)\n";
// The statuses that a service manager or a script reads.
constexpr int kUsageStatus = 1;
// Differs from kUsageStatus, so a caller can tell a port that could not be served from a command
// line that was wrong.
constexpr int kPortFailureStatus = EX_UNAVAILABLE;

// The search resumes one character after the start of a match, so overlapping matches count: "aa"
// is found twice in "aaa". With "\n" as `what` the result is the number of finished lines, and a
// last line still being written is left out.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Every line of the daemon's standard output is one of its fixed console messages.
void ExpectOnlyConsoleMessages(const std::string& output) {
    for (const std::string& line : Lines(output)) {
        // The whole line has to match, except after "Scan started - ", where the rest varies from
        // scan to scan.
        const bool fixed = line == "Nodulex 2.8.0" || line == "Enter Ctrl-C for exit" ||
                           line == "Successful bind to NodulexC port" ||
                           line == "Successful bind to NodulexV port" ||
                           line.starts_with("Scan started - ") || line == "Scan ended";
        EXPECT_TRUE(fixed) << "not a console message: \"" << line << "\"\n" << output;
    }
}

// A TCP connection to address:port made from inside `ns`, or -1.
int ConnectTo(const std::string& ns, const std::string& ip, uint16_t port) {
    // A socket stays in the network namespace it was created in, so the descriptor goes on
    // reaching that namespace after the lambda has returned. The caller owns it and closes it; -1
    // stands for a failed socket() as well as a refused connect().
    int fd = -1;
    InNamespace(ns, [&] {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = inet_addr(ip.c_str());
        if (fd >= 0 &&
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    });
    return fd;
}

// Whether the configuration port at ip answers a "Get" with a file, and the view port at ip
// takes a connection.
bool PortsAnswer(const std::string& ns, const std::string& ip) {
    // The view port is tried first, but its result only counts in the return at the end. True
    // needs both ports; false says that at least one of them did not answer.
    const int view = ConnectTo(ns, ip, kTestViewPort);
    if (view >= 0) {
        close(view);
    }
    const int config = ConnectTo(ns, ip, kTestConfigPort);
    if (config < 0) {
        return false;
    }
    // The reply is read only if the command went out, and it has to hold something: an accepted
    // connection alone is not enough for this port.
    const bool got = SendCommandBlock(config, BuildCommandBlock(kCommandGet, "get")) &&
                     !ReceiveStream(config).empty();
    close(config);
    return got && view >= 0;
}

// The tests share one LAN through the static lan_, while each daemon gets a working folder of its
// own. The daemons use the same two test ports in the same namespace, so one has to be gone before
// the next can bind; the scopes of the loops and tests see to that.
class DaemonStartTest : public LanSuite<DaemonStartTest> {
  public:
    // The process id in the name keeps the LANs of two test programs running at once apart.
    static TestLan* MakeLan() { return new TestLan("nxs" + std::to_string(getpid()), 1); }

  protected:
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static std::string ScanIp() { return lan_->Env("SCAN_IP"); }

    // A listener of someone else on `port` of the scanner namespace's every address.
    static int HoldPort(uint16_t port) {
        // Gives a listening descriptor that the caller closes, or -1. If socket() fails, bind() on
        // -1 fails as well and the same branch answers for it.
        int holder = -1;
        InNamespace(Ns(), [&] {
            holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;  // earlier daemons' connections may linger in TIME_WAIT
            setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            // The zeroed sin_addr is INADDR_ANY, which is what makes the port taken on every
            // address of the namespace.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            // Listening is part of holding the port: on Linux two sockets that both set
            // SO_REUSEADDR may bind to the same port as long as neither listens.
            if (bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                listen(holder, 1) != 0) {
                close(holder);
                holder = -1;
            }
        });
        return holder;
    }
};

// --- Settings files that cannot be used -----------------------------------------------------

TEST_F(DaemonStartTest, MainProfileThatCannotBeUsedIsNamedOnStandardErrorAndTheDefaultsApply) {
    // What the operator meant: the scanner's interface and a slower ARP.
    ScanSettings meant;
    // One interface and an ArpTO of 45 both differ from the defaults checked below (0 and 6), so a
    // file that was applied in part would show.
    meant.NumIPaddr = 1;
    meant.AddrInfoIP[0].address = inet_addr(ScanIp().c_str());
    meant.ArpTO = 45;
    WorkDir sample;
    ASSERT_TRUE(SaveSettings(sample.File("sample.ini"), meant));
    const std::string good = sample.Read("sample.ini");
    // One hex digit dropped from the value of "Interval".
    const std::string interval = "\nInterval = 0f000000\n";
    // `interval` begins with "\n", so it matches only at the start of a line, and `at` is the
    // position of the line end before "Interval".
    const std::size_t at = good.find(interval);
    ASSERT_NE(at, std::string::npos) << good;
    std::string oddDigit = good;
    // Eight digits become seven, the number that the expected message gives in brackets.
    oddDigit.replace(at, interval.size(), "\nInterval = 0f00000\n");
    // The part up to and including the line end at `at` holds one "\n" for each line before
    // "Interval". With two lines before it the count is 2 and the line number 3.
    const std::string line = std::to_string(Count(good.substr(0, at + 1), "\n") + 1);

    struct Case {
        const char* name;
        const char* ini;  // nullptr: no file at all; "": a folder in its place
        std::string errors;
    };
    const std::string ignored = "; the file is ignored and the default settings apply\n";
    // The middle case points into oddDigit, which therefore must not change while the cases run. A
    // missing file expects no message of its own, only the line about nothing to scan.
    const Case cases[] = {
        {"a missing file is a first start", nullptr, ""},
        {"one odd hex digit", oddDigit.c_str(),
         "nodulexd: NODULEX.INI line " + line +
             ": value of \"Interval\": odd number of hex digits (7)" + ignored},
        {"a file that cannot be read", "", "nodulexd: NODULEX.INI: Is a directory" + ignored},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        PrepareDaemonDir(dir, ScanSettings{});
        // The folder has just been prepared with a profile. The first case needs it gone, and a
        // folder could not be created under the name of an existing file.
        std::filesystem::remove(dir.File("NODULEX.INI"));
        // The null test has to come first, because the second half reads the first character.
        if (c.ini != nullptr && c.ini[0] == '\0') {
            std::filesystem::create_directory(dir.File("NODULEX.INI"));
        } else if (c.ini != nullptr) {
            dir.Write("NODULEX.INI", c.ini);
        }
        // kApart keeps standard error out of Output(), so each of the two can be compared exactly.
        DaemonProcess daemon(Ns(), dir.path(), {}, {}, ErrorOutput::kApart);
        // The end of the first scan shows that the daemon went on with the defaults instead of
        // giving up.
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 30s)) << c.name << "\n" << daemon.Output();
        // The defaults: no interface to scan, the default ARP timeout.
        const std::string profile = Request(Ns(), kTestConfigPort, kCommandGet, "get");
        // LoadSettings reads from a path, so the reply goes through a file, under a name other
        // than NODULEX.INI.
        dir.Write("got.ini", profile);
        ScanSettings got;
        LoadSettings(dir.File("got.ini"), got);
        EXPECT_EQ(got.NumIPaddr, 0) << c.name;
        EXPECT_EQ(got.ArpTO, 6u) << c.name;
        EXPECT_EQ(daemon.Errors(), c.errors + kNothingToScanLine) << c.name;
        ExpectOnlyConsoleMessages(daemon.Output());
    }
}

TEST_F(DaemonStartTest, ReceivedProfileThatDoesNotParseIsNamedEachTimeAndChangesNothing) {
    WorkDir dir;
    ScanSettings settings;
    settings.TcpBeuiTO = 20;
    PrepareDaemonDir(dir, settings);
    DaemonProcess daemon(Ns(), dir.path(), {}, {}, ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 30s)) << daemon.Output();
    const std::string before = Request(Ns(), kTestConfigPort, kCommandGet, "get");
    ASSERT_FALSE(before.empty());

    dir.Write("sent.cfg", "[Nodulex]\nTcpBeuiTO = 32000000\nAutoRun 01\n");
    const std::string line =
        "nodulexd: NODULEX.CFG line 3: no \"=\": neither a [section], a comment nor a key = "
        "value line; the received settings are ignored and those in use stay\n";
    // The second Put sends the same file again, to show that a repeated error is told again and
    // not just the first time.
    for (int put = 1; put <= 2; ++put) {
        ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", dir.File("sent.cfg")));
        std::string errors;
        // Standard error holds one line from the start and one for each Put, so after Put 1 two
        // lines are awaited and after Put 2 three. The wait gives up after 100 rounds of 50 ms, 5
        // s, and the comparison below then shows what was there.
        for (int i = 0; i < 100 && Count(errors, "\n") < put + 1; ++i) {
            std::this_thread::sleep_for(50ms);
            errors = daemon.Errors();
        }
        std::string expected = kNothingToScanLine;  // at start; a Put refused changes nothing
        for (int i = 0; i < put; ++i) {
            expected += line;
        }
        EXPECT_EQ(errors, expected) << "after Put " << put;
        EXPECT_EQ(Request(Ns(), kTestConfigPort, kCommandGet, "get"), before);
    }
    ExpectOnlyConsoleMessages(daemon.Output());
}

// --- Ports ------------------------------------------------------------------------------------

TEST_F(DaemonStartTest, BothPortsTakenGiveOneMessageAndOneExit) {
    // Both listeners stay open through all five starts, so neither port thread can succeed.
    const int config = HoldPort(kTestConfigPort);
    const int view = HoldPort(kTestViewPort);
    ASSERT_GE(config, 0);
    ASSERT_GE(view, 0);
    // The two port threads fail at nearly the same moment; every start shows one of them.
    for (int start = 0; start < 5; ++start) {
        WorkDir dir;
        PrepareDaemonDir(dir, ScanSettings{});
        DaemonProcess daemon(Ns(), dir.path());
        EXPECT_EQ(daemon.WaitExit(15s), kPortFailureStatus);
        // The exit status can be known before the last output has been read, so the output is
        // looked at only once its pipes are closed.
        ASSERT_TRUE(daemon.WaitForOutputsClosed(5s));
        const std::string output = daemon.Output();
        // The searched text stops before the letter that tells the two ports apart, so a message
        // about either one counts, and two messages would give 2.
        EXPECT_EQ(Count(output, "Can not bind to Nodulex"), 1) << output;
        EXPECT_EQ(Count(output, "Successful bind"), 0) << output;
    }
    close(config);
    close(view);
}

TEST_F(DaemonStartTest, ListenAddressChoosesWhereBothPortsAnswer) {
    const std::string host = lan_->hosts().at(0).ns;  // a client on the LAN
    struct Case {
        std::vector<std::string> arguments;
        bool onLoopback;
        bool onLan;
    };
    const Case cases[] = {
        {{}, true, true},
        {{"--listen", "127.0.0.1"}, true, false},
        {{"--listen=" + ScanIp()}, false, true},
        {{"--listen", "0.0.0.0"}, true, true},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& word : c.arguments) {
            name += word + " ";
        }
        WorkDir dir;
        PrepareDaemonDir(dir, ScanSettings{});
        DaemonProcess daemon(Ns(), dir.path(), {}, c.arguments);
        // Both lines are awaited because each port is bound by its own thread; a connection made
        // earlier could be refused just because the daemon was not ready.
        ASSERT_TRUE(daemon.WaitFor("Successful bind to NodulexC port\n", 1, 10s) &&
                    daemon.WaitFor("Successful bind to NodulexV port\n", 1, 10s))
            << name << daemon.Output();
        EXPECT_EQ(PortsAnswer(Ns(), "127.0.0.1"), c.onLoopback) << name;
        EXPECT_EQ(PortsAnswer(host, ScanIp()), c.onLan) << name;
    }
}

TEST_F(DaemonStartTest, ListenAddressTheMachineDoesNotHoldEndsTheDaemonAtItsFirstPort) {
    WorkDir dir;
    PrepareDaemonDir(dir, ScanSettings{});
    DaemonProcess daemon(Ns(), dir.path(), {}, {"--listen", "192.0.2.1"});
    EXPECT_EQ(daemon.WaitExit(15s), kPortFailureStatus);
    ASSERT_TRUE(daemon.WaitForOutputsClosed(5s));
    EXPECT_EQ(Count(daemon.Output(), "Can not bind to Nodulex"), 1) << daemon.Output();
}

// --- The command line -------------------------------------------------------------------------

TEST_F(DaemonStartTest, CommandLineErrorsEndTheDaemonBeforeItStarts) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // Besides plain mistakes the table covers near misses and order: "--versions" must not pass
    // for "--version", "10.1" is refused although inet_addr would take it, and 1000001 and 1025
    // are one above their limits. A bad word before "--version" still counts, a second --keep-logs
    // is checked like the first, and a word after "--" is an argument, not an option.
    const Case cases[] = {
        {{"--listen"}, "--listen needs an IPv4 address"},
        {{"--listen", "300.1.2.3"},
         "--listen: \"300.1.2.3\" is not an IPv4 address in dotted form, such as 192.0.2.10"},
        {{"--listen", "localhost"},
         "--listen: \"localhost\" is not an IPv4 address in dotted form, such as 192.0.2.10"},
        {{"--listen=10.1"},
         "--listen: \"10.1\" is not an IPv4 address in dotted form, such as 192.0.2.10"},
        {{"--verbose"}, "unknown option \"--verbose\""},
        {{"--versions"}, "unknown option \"--versions\""},
        {{"--listen", "127.0.0.1", "--port=1"}, "unknown option \"--port=1\""},
        {{"-h2"}, "unknown option \"-h2\""},
        {{"an-old-argument", "--version"},
         "unknown argument \"an-old-argument\": the daemon takes options only"},
        {{"--", "start"}, "unknown argument \"start\": the daemon takes options only"},
        {{"--settings"}, "--settings needs a file"},
        {{"--keep-logs"}, "--keep-logs needs a number of logs"},
        {{"--keep-logs", "0"}, "--keep-logs: \"0\" is not a whole number from 1 to 1000000"},
        {{"--keep-logs=1000001"},
         "--keep-logs: \"1000001\" is not a whole number from 1 to 1000000"},
        {{"--keep-logs", "2", "--keep-logs", "week"},
         "--keep-logs: \"week\" is not a whole number from 1 to 1000000"},
        {{"--window", "1025"}, "--window: \"1025\" is not a whole number from 1 to 1024"},
        {{"--window=64", "--rate"}, "--rate needs a number of probes per second"},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        PrepareDaemonDir(dir, ScanSettings{});
        // Taken after the folder is prepared and before the daemon starts, so any file that the
        // daemon adds makes the lists differ.
        const std::vector<std::string> before = dir.Glob("*");
        DaemonProcess daemon(Ns(), dir.path(), {}, c.arguments, ErrorOutput::kApart);
        EXPECT_EQ(daemon.WaitExit(15s), kUsageStatus) << c.error;
        ASSERT_TRUE(daemon.WaitForOutputsClosed(5s));
        // Exact equality also shows that one error gives one line, such as "nodulexd: --settings
        // needs a file; usage: nodulexd ..." and no more.
        EXPECT_EQ(daemon.Errors(), "nodulexd: " + c.error + "; " + kUsage + "\n");
        EXPECT_EQ(daemon.Output(), "") << "started anyway: " << c.error;
        EXPECT_EQ(dir.Glob("*"), before) << "wrote a file: " << c.error;
    }

    // This folder is left empty: --help has to work without a profile.
    WorkDir dir;
    DaemonProcess help(Ns(), dir.path(), {}, {"--help"}, ErrorOutput::kApart);
    EXPECT_EQ(help.WaitExit(15s), 0);
    ASSERT_TRUE(help.WaitForOutputsClosed(5s));
    EXPECT_TRUE(help.Output().starts_with(std::string(kUsage) + "\n")) << help.Output();
    EXPECT_NE(help.Output().find("--listen ADDRESS"), std::string::npos) << help.Output();
    EXPECT_NE(help.Output().find("--keep-logs N"), std::string::npos) << help.Output();
    EXPECT_NE(help.Output().find("--version"), std::string::npos) << help.Output();
    EXPECT_NE(help.Output().find("--window N"), std::string::npos) << help.Output();
    EXPECT_NE(help.Output().find("--rate PPS"), std::string::npos) << help.Output();
    EXPECT_EQ(help.Errors(), "");
    // The short forms, in a folder where nothing is written.
    for (const auto& [word, start] : {std::pair{"-h", std::string(kUsage) + "\n"},
                                      std::pair{"-V", std::string("nodulexd (Nodulex) ")}}) {
        WorkDir shortDir;
        DaemonProcess shortForm(Ns(), shortDir.path(), {}, {word}, ErrorOutput::kApart);
        EXPECT_EQ(shortForm.WaitExit(15s), 0) << word;
        ASSERT_TRUE(shortForm.WaitForOutputsClosed(5s));
        EXPECT_TRUE(shortForm.Output().starts_with(start)) << word << ": " << shortForm.Output();
        EXPECT_EQ(shortForm.Errors(), "") << word;
        EXPECT_TRUE(shortDir.Glob("*").empty()) << word;
    }

    // The version of the build, and nothing started: no banner, no port.
    WorkDir versionDir;
    PrepareDaemonDir(versionDir, ScanSettings{});
    // --listen comes first to show that a valid option before --version does not start the daemon.
    // The exact comparison below leaves no room for a banner or a bind message.
    DaemonProcess version(Ns(), versionDir.path(), {}, {"--listen", "127.0.0.1", "--version"},
                          ErrorOutput::kApart);
    EXPECT_EQ(version.WaitExit(15s), 0);
    ASSERT_TRUE(version.WaitForOutputsClosed(5s));
    EXPECT_EQ(version.Output(),
              std::string("nodulexd (Nodulex) ") + NODULEX_PROJECT_VERSION + "\n");
    EXPECT_EQ(version.Errors(), "");
}

// --- A settings file in the readable form ------------------------------------------------------

// Standard error once it holds `lines` lines (or after 10 s).
std::string ErrorsOf(DaemonProcess& daemon, int lines) {
    // Returns all of standard error since the start, not just what is new. On a timeout it returns
    // what is there, so the caller's comparison fails with the actual text.
    std::string errors = daemon.Errors();
    for (int i = 0; i < 200 && Count(errors, "\n") < lines; ++i) {
        std::this_thread::sleep_for(50ms);
        errors = daemon.Errors();
    }
    return errors;
}

// Asks the running daemon, so the result is what is in use and not what a file says. Each call
// overwrites got.ini in `dir`.
ScanSettings Got(const WorkDir& dir, const std::string& ns) {
    dir.Write("got.ini", Request(ns, kTestConfigPort, kCommandGet, "get"));
    ScanSettings got;
    LoadSettings(dir.File("got.ini"), got);
    return got;
}

TEST_F(DaemonStartTest, SettingsFileIsReadAtStartAndOnEachHangUpAndWinsOverAPut) {
    const std::string host = lan_->hosts().at(0).ip;
    WorkDir dir;
    PrepareDaemonDir(dir, ScanSettings{});  // NODULEX.INI scans nothing
    const std::string file = dir.File("nodulexd.conf");
    // ArpTO is 3 here, 45 in the Put and 9 in the later file, so the value read back tells which
    // source is in use.
    const std::string scanning =
        "# the scanner's subnet\ninterface = " + ScanIp() + "\nArpTO = 3\n";
    dir.Write("nodulexd.conf", scanning);
    DaemonProcess daemon(Ns(), dir.path(), {}, {"--settings", file}, ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 30s)) << daemon.Output() << daemon.Errors();
    // NODULEX.INI names no interface, so the host can be in the results only if the settings file
    // was used for the first scan.
    EXPECT_NE(Request(Ns(), kTestViewPort, kCommandSee, "see").find(host), std::string::npos);
    EXPECT_EQ(Got(dir, Ns()).ArpTO, 3u);
    EXPECT_EQ(daemon.Errors(), "");

    // A Put changes the running settings and NODULEX.INI, and is told to last until a reload.
    const std::string nothing =
        "nodulexd: nothing to scan: no interface and no ping range is set, so each scan finds "
        "only this machine's own addresses; add an \"interface = ADDRESS\" line to " +
        file + " and reload (SIGHUP), or set one with nodulexctl set 'interface=ADDRESS'\n";
    // Apart from ArpTO these are the defaults, without an interface. The Put is therefore answered
    // with the line about nothing to scan, followed by the one about the Put itself.
    ScanSettings put;
    put.ArpTO = 45;
    ASSERT_TRUE(SaveSettings(dir.File("put.ini"), put));
    ASSERT_TRUE(Put(Ns(), kTestConfigPort, "put", dir.File("put.ini")));
    std::string expected = nothing +
                           "nodulexd: the settings of a Put are in use and go into "
                           "NODULEX.INI; " +
                           file + " wins again at the next start or reload\n";
    // Waiting for both lines first makes sure that the Put has been handled before the running
    // settings and NODULEX.INI are read.
    EXPECT_EQ(ErrorsOf(daemon, 2), expected);
    EXPECT_EQ(Got(dir, Ns()).ArpTO, 45u);
    ScanSettings ini;
    LoadSettings(dir.File("NODULEX.INI"), ini);
    EXPECT_EQ(ini.ArpTO, 45u);

    // Each reload: a good file replaces the running settings; a bad one is told and changes
    // nothing. Over two rounds, the second with a file that scans nothing.
    const std::string quiet = "ArpTO = 9\n";
    // The first line is valid and the second is not. In the first round ArpTO is 3 when this file
    // arrives, so a 9 afterwards would mean that part of it was applied.
    const std::string bad = "ArpTO = 9\nInterval = 7\n";
    const std::string badLine = "nodulexd: " + file +
                                " line 2: Interval: \"7\" is not one of 5, 10, 15, 20, 25, 30, 35, "
                                "40, 45, 50, 55 or 60 (minutes); the settings in use stay\n";
    struct Round {
        const std::string& good;
        uint32_t arpTo;
        bool scans;
    };
    // Counts the lines expected since the start, beginning with the two of the Put. The first
    // round adds one for the reload and one for the bad file, making 4; the second adds two and
    // one, making 7.
    int lines = 2;
    for (const Round& round : {Round{scanning, 3, true}, Round{quiet, 9, false}}) {
        dir.Write("nodulexd.conf", round.good);
        ASSERT_EQ(kill(daemon.pid(), SIGHUP), 0);
        expected += "nodulexd: settings read again from " + file + "\n";
        expected += round.scans ? "" : nothing;
        lines += round.scans ? 1 : 2;
        // A signal is handled at some later moment, so the expected line on standard error serves
        // as the sign that the reload is done. Reading the settings before it could still give the
        // old ones.
        EXPECT_EQ(ErrorsOf(daemon, lines), expected) << round.arpTo;
        const ScanSettings got = Got(dir, Ns());
        EXPECT_EQ(got.ArpTO, round.arpTo);
        EXPECT_EQ(got.NumIPaddr, round.scans ? 1 : 0);
        LoadSettings(dir.File("NODULEX.INI"), ini);
        EXPECT_EQ(ini.ArpTO, round.arpTo);
        if (round.scans) {  // the file's interface again, after the Put that had none
            Request(Ns(), kTestViewPort, kCommandRun, "run");
            // The first "Scan ended" is from the start, so the second belongs to the scan just
            // asked for.
            ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 30s)) << daemon.Output();
            EXPECT_NE(Request(Ns(), kTestViewPort, kCommandSee, "see").find(host),
                      std::string::npos);
        }

        dir.Write("nodulexd.conf", bad);
        ASSERT_EQ(kill(daemon.pid(), SIGHUP), 0);
        expected += badLine;
        EXPECT_EQ(ErrorsOf(daemon, ++lines), expected) << round.arpTo;
        EXPECT_EQ(Got(dir, Ns()).ArpTO, round.arpTo);
    }
    ExpectOnlyConsoleMessages(daemon.Output());
}

TEST_F(DaemonStartTest, SettingsFileThatCannotBeUsedAtStartEndsTheDaemonBeforeItStarts) {
    WorkDir dir;
    PrepareDaemonDir(dir, ScanSettings{});
    dir.Write("bad.conf", "# settings\nArpTO = 6\ninterface = 10.77.0.300\n");
    const std::vector<std::string> before = dir.Glob("*");
    DaemonProcess daemon(Ns(), dir.path(), {}, {"--settings=" + dir.File("bad.conf")},
                         ErrorOutput::kApart);
    EXPECT_EQ(daemon.WaitExit(15s), kUsageStatus);
    ASSERT_TRUE(daemon.WaitForOutputsClosed(5s));
    const std::string errors = daemon.Errors();
    // Only the file, the line and the key are fixed here; the count of one "\n" below makes sure
    // that nothing follows that line.
    EXPECT_TRUE(errors.starts_with("nodulexd: " + dir.File("bad.conf") + " line 3: interface"))
        << errors;
    EXPECT_EQ(Count(errors, "\n"), 1) << errors;
    EXPECT_EQ(daemon.Output(), "");
    EXPECT_EQ(dir.Glob("*"), before);
    EXPECT_FALSE(PortsAnswer(Ns(), "127.0.0.1"));
}

}  // namespace
}  // namespace nodulex::lan
