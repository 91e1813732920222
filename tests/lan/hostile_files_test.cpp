// A hostile peer against nodulexd's own files on the test LAN: report paths sent with "Put" (or
// left in NODULEX.INI) that name the password file or a profile, and symbolic links and FIFOs
// planted in the working directory at the names of the daemon's files. Needs root (network
// namespaces); skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/profile_store.h"
#include "common/scan_settings.h"
#include "common/wire.h"
#include "history/history_fixture.h"
#include "history/silent_postgres_server.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kPasswords[] = "put\nget\nrun\nsee\n";
constexpr char kSecret[] = "the victim's own text\n";
constexpr char kColumnHeader[] = "IP address       MAC address   NetBIOS name     Host name\r\n";
// How far ahead links are planted at the names a scan's log may get: the scans of a test start
// within this many seconds of the planting.
constexpr int kPlantSeconds = 60;
// Milliseconds a probed address waits in the history cases: the hosts there come and go.
constexpr uint32_t kArrivalArpTimeout = 500;
// A "Put" that was applied shows this value in a "Get"; the daemon's default is 10.
constexpr uint32_t kPutTcpBeuiTO = 30;

// The daemon's files beside the reports, each of which a FIFO may be planted at: the history's
// log, the database and SQLite's files beside it, the spool, the changes files of the post-scan
// script and the on-change program, the on-change program's log and the script's output.
const std::vector<std::string> kOwnFiles = {
    "Nodulex-history.log",   "Nodulex.db",        "Nodulex.db-wal",      "Nodulex.db-shm",
    "Nodulex.db-journal",    "Nodulex-spool.dat", "Nodulex-changes.tsv", "Nodulex-on-change.tsv",
    "Nodulex-on-change.log", "NodulexP.out"};
// The post-scan script and the on-change program: each run leaves a line, whatever their output
// files are.
constexpr char kScript[] = "'echo script >> script-ran.txt'\n";
constexpr char kOnChange[] = "#!/bin/sh\necho on-change >> on-change-ran.txt\n";
// The bound on a stop by SIGTERM, whatever the files are.
constexpr auto kStopLimit = 5s;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

bool IsLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void SetPath(char (&field)[kPathSize], const std::string& path) {
    std::snprintf(field, kPathSize, "%s", path.c_str());
}

class HostileFilesTest : public LanSuite<HostileFilesTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxh" + std::to_string(getpid()), 3); }

  protected:
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static std::string Get() { return Request(Ns(), kTestConfigPort, kCommandGet, "get"); }
    static std::string See() { return Request(Ns(), kTestViewPort, kCommandSee, "see"); }
    static void Run() { Request(Ns(), kTestViewPort, kCommandRun, "run"); }

    std::unique_ptr<DaemonProcess> Start(const WorkDir& dir) {
        auto daemon = std::make_unique<DaemonProcess>(Ns(), dir.path());
        EXPECT_TRUE(daemon->WaitFor("Successful bind to NodulexV port\n", 1, 10s))
            << daemon->Output();
        return daemon;
    }

    // The settings a "Get" returns, read as the console reads them.
    static ScanSettings Fetched(const WorkDir& client) {
        client.Write("fetched.cfr", Get());
        ScanSettings s;
        LoadSettings(client.File("fetched.cfr"), s);
        return s;
    }
    // Sends `settings` with "Put" and waits until a "Get" shows them applied.
    static bool PutAndWait(const WorkDir& client, ScanSettings settings) {
        settings.TcpBeuiTO = kPutTcpBeuiTO;
        SaveSettings(client.File("put.cfr"), settings);
        if (!Put(Ns(), kTestConfigPort, "put", client.File("put.cfr"))) {
            return false;
        }
        for (int i = 0; i < 50; ++i) {
            if (Fetched(client).TcpBeuiTO == kPutTcpBeuiTO) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Links to `target` at the per-scan log names of the coming seconds, where none is yet.
    static void PlantLogLinks(const WorkDir& dir, const std::string& target) {
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now - 1; t <= now + kPlantSeconds; ++t) {
            std::tm local{};
            localtime_r(&t, &local);
            char name[64];
            std::strftime(name, sizeof name, "Nodulex-%Y%m%d-%H%M%S.Log", &local);
            struct stat info {};
            if (lstat(dir.File(name).c_str(), &info) != 0) {
                EXPECT_EQ(symlink(target.c_str(), dir.File(name).c_str()), 0) << name;
            }
        }
    }
    // A working directory with the post-scan script and the on-change program.
    static std::vector<std::string> PrepareHistoryDir(const WorkDir& dir) {
        // The hosts' addresses alone, each given room to answer on a loaded machine: these
        // cases count the programs that the hosts' arrival makes run.
        int last = 10;
        for (const LanHost& host : lan_->hosts()) {
            if (host.subnet == "A") {
                last = std::max(last, std::atoi(host.ip.substr(host.ip.rfind('.') + 1).c_str()));
            }
        }
        ScanSettings settings = ScannerSubnetSettings(*lan_, 10, last);
        settings.ArpTO = kArrivalArpTimeout;
        settings.AutoLog = 1;
        PrepareDaemonDir(dir, settings, kPasswords);
        dir.Write("NodulexP.cmd", kScript);
        dir.Write("on-change.sh", kOnChange);
        chmod(dir.File("on-change.sh").c_str(), 0755);
        return {"--on-change", dir.File("on-change.sh")};
    }
    static void PlantFifo(const WorkDir& dir, const std::string& name) {
        unlink(dir.File(name).c_str());
        EXPECT_EQ(mkfifo(dir.File(name).c_str(), 0600), 0) << name;
    }
    static bool IsFifo(const std::string& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    }
    // SIGTERM ends the daemon, by that signal, within the bound.
    static void StopsInTime(DaemonProcess& daemon) {
        ASSERT_EQ(kill(daemon.pid(), SIGTERM), 0);
        const auto status = daemon.WaitStatus(kStopLimit);
        EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM)
            << "SIGTERM did not end the daemon within 5 s";
    }
    static bool WaitForError(DaemonProcess& daemon, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (daemon.Errors().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    static int Lines(const std::string& path) { return Count(ReadPath(path), "\n"); }

    // The per-scan logs that are files, not links.
    static std::vector<std::string> WrittenLogs(const WorkDir& dir) {
        std::vector<std::string> logs;
        for (const std::string& path : dir.Glob("Nodulex-*.Log")) {
            if (!IsLink(path)) {
                logs.push_back(path);
            }
        }
        return logs;
    }
};

// Report paths that lead to the password file or a profile, from NODULEX.INI at start and from a
// "Put": over three scans those files keep their content, the reports go to their default names,
// a "Get" shows those names, and each refusal is told once on standard error.
TEST_F(HostileFilesTest, ReportPathsOfTheDaemonsOwnFilesGoToTheDefaultNames) {
    WorkDir dir;
    WorkDir client;
    ScanSettings settings;
    settings.CreateHTML = 1;
    settings.AutoSave = 1;
    SetPath(settings.HTMLpath, dir.File("Nodulex.pwd"));  // an absolute path
    PrepareDaemonDir(dir, settings, kPasswords);
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    const auto daemon = Start(dir);

    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    EXPECT_EQ(dir.Read("Nodulex.pwd"), kPasswords);
    EXPECT_NE(dir.Read("Nodulex.htm").find("<html>"), std::string::npos);
    const std::string atStart = "nodulexd: HTMLpath \"" + dir.File("Nodulex.pwd") +
                                "\" leads to one of the daemon's own files: the HTML report goes "
                                "to \"Nodulex.htm\" instead\n";
    EXPECT_EQ(Count(daemon->Output(), atStart), 1) << daemon->Output();
    EXPECT_STREQ(Fetched(client).HTMLpath, "Nodulex.htm");

    SetPath(settings.TEXTpath, "Nodulex.pwd");
    SetPath(settings.HTMLpath, "./sub/../NODULEX.INI");
    ASSERT_TRUE(PutAndWait(client, settings)) << daemon->Output();
    const ScanSettings applied = Fetched(client);
    EXPECT_STREQ(applied.HTMLpath, "Nodulex.htm");
    EXPECT_STREQ(applied.TEXTpath, "Nodulex.txt");
    const std::string profile = dir.Read("NODULEX.INI");

    for (int scan = 2; scan <= 3; ++scan) {
        SCOPED_TRACE(scan);
        Run();
        ASSERT_TRUE(daemon->WaitFor("Scan ended\n", scan, 30s)) << daemon->Output();
        EXPECT_EQ(dir.Read("Nodulex.pwd"), kPasswords);
        EXPECT_EQ(dir.Read("NODULEX.INI"), profile);
        EXPECT_NE(dir.Read("Nodulex.htm").find("<html>"), std::string::npos);
        EXPECT_NE(dir.Read("Nodulex.txt").find(kColumnHeader), std::string::npos);
        EXPECT_EQ(dir.Read("Nodulex.txt"), See());
    }
    ScanSettings stored;
    LoadSettings(dir.File("NODULEX.INI"), stored);
    EXPECT_STREQ(stored.HTMLpath, "Nodulex.htm");
    EXPECT_STREQ(stored.TEXTpath, "Nodulex.txt");
    const std::string output = daemon->Output();
    EXPECT_EQ(Count(output,
                    "nodulexd: TEXTpath \"Nodulex.pwd\" leads to one of the daemon's own "
                    "files: the text report goes to \"Nodulex.txt\" instead\n"),
              1)
        << output;
    EXPECT_EQ(Count(output,
                    "nodulexd: HTMLpath \"./sub/../NODULEX.INI\" leads to one of the "
                    "daemon's own files: the HTML report goes to \"Nodulex.htm\" instead\n"),
              1)
        << output;
    EXPECT_EQ(Count(WithoutNothingToScanLines(output), "nodulexd: "), 3) << output;
}

// Links planted at the common log and at the per-scan log names before each of two scans, and
// in place of the published log: no report is written through one, and "See" sends none.
TEST_F(HostileFilesTest, LinksPlantedAtTheLogsAreNotFollowed) {
    WorkDir dir;
    WorkDir outside;
    outside.Write("victim", kSecret);
    outside.Write("secret", kSecret);
    const std::string victim = outside.File("victim");
    ScanSettings settings;
    settings.AutoLog = 1;
    settings.CommonLog = 1;
    PrepareDaemonDir(dir, settings, kPasswords);
    ASSERT_EQ(symlink(victim.c_str(), dir.File("Nodulex.Log").c_str()), 0);
    PlantLogLinks(dir, victim);
    const auto daemon = Start(dir);

    // The first scan: the per-scan log takes the place of the link at its name.
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();
    EXPECT_EQ(outside.Read("victim"), kSecret);
    ASSERT_EQ(WrittenLogs(dir).size(), 1u);
    const std::string firstLog = WrittenLogs(dir)[0];
    EXPECT_NE(ReadPath(firstLog).find(kColumnHeader), std::string::npos);
    EXPECT_EQ(See(), ReadPath(firstLog));
    EXPECT_TRUE(IsLink(dir.File("Nodulex.Log"))) << "the common log is not written through it";
    EXPECT_EQ(Count(daemon->Output(),
                    "nodulexd: Nodulex.Log is a symbolic link: the common log is not written\n"),
              1)
        << daemon->Output();

    // The published log replaced by a link to a secret file: "See" sends nothing.
    ASSERT_EQ(unlink(firstLog.c_str()), 0);
    ASSERT_EQ(symlink(outside.File("secret").c_str(), firstLog.c_str()), 0);
    const int fd = ConnectIn(Ns(), kTestViewPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendCommandBlock(fd, BuildCommandBlock(kCommandSee, "see")));
    EXPECT_TRUE(ClosedWithoutData(fd, 5s));
    close(fd);
    // Said once the connection is closed: it may come a moment after.
    const std::string refused =
        firstLog.substr(dir.path().size() + 1) + " is a symbolic link: \"See\" sends nothing\n";
    EXPECT_TRUE(daemon->WaitFor(refused, 1, 5s)) << daemon->Output();
    EXPECT_EQ(Count(daemon->Output(), refused), 1) << daemon->Output();

    // The second scan, with links planted anew at the coming names.
    PlantLogLinks(dir, victim);
    Run();
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 2, 30s)) << daemon->Output();
    EXPECT_EQ(outside.Read("victim"), kSecret);
    EXPECT_EQ(outside.Read("secret"), kSecret);
    ASSERT_EQ(WrittenLogs(dir).size(), 1u) << "the second scan's log; the first one's is a link";
    const std::string report = See();
    EXPECT_NE(report.find(kColumnHeader), std::string::npos);
    EXPECT_EQ(report, ReadPath(WrittenLogs(dir)[0]));
    EXPECT_EQ(Count(daemon->Output(), "nodulexd: Nodulex.Log is a symbolic link"), 2);
}

// A link planted at NODULEX.CFG, before the start and again later, to a profile of someone
// else's: "Get" sends the daemon's settings, nothing of that profile, and replaces the link;
// "Put" refuses it. Neither writes the file, and once the link is gone a "Put" is applied again.
TEST_F(HostileFilesTest, LinkPlantedAtTheTransferProfileIsNotFollowed) {
    WorkDir dir;
    WorkDir client;
    WorkDir outside;
    const std::string secret = FormatProfile({{"Secret", {{"Key", {0x42}}}}});
    outside.Write("victim", secret);
    const std::string victim = outside.File("victim");
    ScanSettings settings;
    settings.AutoLog = 1;
    PrepareDaemonDir(dir, settings, kPasswords);
    ASSERT_EQ(symlink(victim.c_str(), dir.File("NODULEX.CFG").c_str()), 0);
    const auto daemon = Start(dir);
    ASSERT_TRUE(daemon->WaitFor("Scan ended\n", 1, 30s)) << daemon->Output();

    const std::string sent = Get();
    EXPECT_EQ(sent.find("Secret"), std::string::npos) << sent;
    const ScanSettings fetched = Fetched(client);
    EXPECT_EQ(fetched.AutoLog, 1);
    EXPECT_EQ(fetched.TcpBeuiTO, 10u);
    EXPECT_EQ(outside.Read("victim"), secret);
    EXPECT_FALSE(IsLink(dir.File("NODULEX.CFG")));

    ASSERT_EQ(unlink(dir.File("NODULEX.CFG").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir.File("NODULEX.CFG").c_str()), 0);
    // A "Put" is received under a temporary name and renamed over the link: the settings are
    // taken and the file the link named is never written.
    EXPECT_TRUE(PutAndWait(client, settings)) << daemon->Output();
    EXPECT_EQ(outside.Read("victim"), secret);
}

// A FIFO at each of the daemon's own file names before it starts: none is opened to wait on,
// the scans and the programs go on over three scans, each refusal is said once (on standard
// error, since the history's log is refused too), and SIGTERM ends the daemon in time.
TEST_F(HostileFilesTest, FifosAtTheDaemonsOwnFilesBeforeTheStartStopNeitherScansNorTheStop) {
    WorkDir dir;
    const std::vector<std::string> arguments = PrepareHistoryDir(dir);
    for (const std::string& name : kOwnFiles) {
        PlantFifo(dir, name);
    }
    DaemonProcess daemon(Ns(), dir.path(), {}, arguments, DaemonProcess::ErrorOutput::kApart);
    for (int scan = 1; scan <= 3; ++scan) {
        SCOPED_TRACE(scan);
        if (scan > 1) {
            Run();
        }
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scan, 30s))
            << daemon.Output() << daemon.Errors();
        EXPECT_EQ(Lines(dir.File("script-ran.txt")), scan) << "the script ran, its output refused";
    }
    for (const char* name : {"Nodulex-history.log", "Nodulex.db", "Nodulex.db-wal",
                             "Nodulex-spool.dat", "NodulexP.out"}) {
        EXPECT_TRUE(IsFifo(dir.File(name))) << name << " is left as it was";
    }
    const std::string errors = daemon.Errors();
    EXPECT_EQ(Count(errors,
                    "nodulexd: Nodulex-history.log is a FIFO: the history's log goes to "
                    "standard error\n"),
              1)
        << errors;
    EXPECT_EQ(Count(errors,
                    "Nodulex.db is a FIFO: refused; the scans are not recorded until it "
                    "can be written\n"),
              1)
        << errors;
    EXPECT_EQ(Count(errors, "Nodulex-spool.dat: it is a FIFO: left alone"), 1) << errors;
    EXPECT_EQ(Count(errors,
                    "nodulexd: NodulexP.out is a FIFO: the post-scan script's output is "
                    "not kept\n"),
              1)
        << errors;
    StopsInTime(daemon);
}

// FIFOs planted between scans of a daemon whose database works, at the history's log, the
// changes files, the on-change program's log and the script's output: the scans go on and are
// recorded, the programs run where their file could be written, each refusal is said once, and
// SIGTERM ends the daemon in time.
TEST_F(HostileFilesTest, FifosPlantedBetweenScansStopNeitherScansNorTheStop) {
    const LanHost& first = lan_->hosts()[1];
    const LanHost& second = lan_->hosts()[2];
    const auto link = [](const LanHost& host, const char* how) {
        const int status = TestLan::Shell("ip -n " + host.ns + " link set dev eth0 " + how);
        if (status == 0 && std::string(how) == "up") {
            // The next scan is to find it: wait until it answers at all.
            TestLan::Shell("ip netns exec " + Ns() + " ping -c 1 -w 5 -q " + host.ip +
                           " >/dev/null");
        }
        return status;
    };
    struct PutBack {
        std::function<void()> undo;
        ~PutBack() { undo(); }
    } putBack{[&] {
        link(first, "up");
        link(second, "up");
    }};
    ASSERT_EQ(link(first, "down"), 0);
    ASSERT_EQ(link(second, "down"), 0);
    // What an earlier case's scans left in the neighbour cache would show them still there.
    ASSERT_EQ(TestLan::Shell("ip -n " + Ns() + " neigh flush all"), 0);
    WorkDir dir;
    DaemonProcess daemon(Ns(), dir.path(), {}, PrepareHistoryDir(dir),
                         DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 30s)) << daemon.Output();

    // Scan 2 finds a new host, so the on-change program runs; its log is a FIFO, as are the
    // history's log, the script's changes file and its output.
    for (const char* name :
         {"Nodulex-history.log", "Nodulex-changes.tsv", "Nodulex-on-change.log", "NodulexP.out"}) {
        PlantFifo(dir, name);
    }
    ASSERT_EQ(link(first, "up"), 0);
    Run();
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 30s)) << daemon.Output();
    EXPECT_TRUE(WaitForError(daemon, "Nodulex-on-change.log is a FIFO")) << daemon.Errors();
    const int onChangeRuns = Lines(dir.File("on-change-ran.txt"));
    EXPECT_GE(onChangeRuns, 1) << "the program ran for scan 2, its output refused";
    // Scan 3 finds another one, with a FIFO at the on-change program's changes file.
    PlantFifo(dir, "Nodulex-on-change.tsv");
    ASSERT_EQ(link(second, "up"), 0);
    Run();
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 3, 30s)) << daemon.Output();
    const std::string db = dir.File("Nodulex.db");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (history::testing::SqliteValue(db, "SELECT COUNT(*) FROM scans") != "3" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(history::testing::SqliteValue(db, "SELECT COUNT(*) FROM scans"), "3");
    // The on-change program of scan 3 would run once the scan is written.
    EXPECT_TRUE(WaitForError(daemon, "Nodulex-on-change.tsv is a FIFO")) << daemon.Errors();
    EXPECT_EQ(Lines(dir.File("script-ran.txt")), 3);
    EXPECT_EQ(Lines(dir.File("on-change-ran.txt")), onChangeRuns) << "no run without its file";

    const std::string errors = daemon.Errors();
    EXPECT_EQ(Count(errors,
                    "nodulexd: Nodulex-history.log is a FIFO: the history's log goes to "
                    "standard error\n"),
              1)
        << errors;
    EXPECT_EQ(Count(errors,
                    " Nodulex-changes.tsv is a FIFO; the post-scan script gets no "
                    "NODULEX_CHANGES\n"),
              1)
        << errors;
    EXPECT_EQ(Count(errors,
                    " Nodulex-on-change.log is a FIFO: the on-change program's output is "
                    "not kept\n"),
              1)
        << errors;
    EXPECT_EQ(Count(errors,
                    " Nodulex-on-change.tsv is a FIFO; the on-change program does not "
                    "run\n"),
              1)
        << errors;
    EXPECT_EQ(Count(errors,
                    "nodulexd: NodulexP.out is a FIFO: the post-scan script's output is "
                    "not kept\n"),
              1)
        << errors;
    StopsInTime(daemon);
}

// Links planted at the history's log and at the database's write-ahead log before the start:
// neither is written through, the database is refused and that is said (on standard error, the
// log being refused), the scans wait in the spool, and the next start without the links records
// every one of them.
TEST_F(HostileFilesTest, LinksAtTheHistoryLogAndTheWriteAheadLogLoseNoScan) {
    WorkDir dir;
    WorkDir outside;
    outside.Write("victim", kSecret);
    const std::vector<std::string> arguments = PrepareHistoryDir(dir);
    for (const char* name : {"Nodulex-history.log", "Nodulex.db-wal"}) {
        ASSERT_EQ(symlink(outside.File("victim").c_str(), dir.File(name).c_str()), 0);
    }
    {
        DaemonProcess daemon(Ns(), dir.path(), {}, arguments, DaemonProcess::ErrorOutput::kApart);
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 30s)) << daemon.Output();
        Run();
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 30s)) << daemon.Output();
        const std::string errors = daemon.Errors();
        EXPECT_EQ(Count(errors,
                        "nodulexd: Nodulex-history.log is a symbolic link: the history's "
                        "log goes to standard error\n"),
                  1)
            << errors;
        EXPECT_EQ(Count(errors,
                        "Nodulex.db-wal is a symbolic link: refused; the scans are spooled "
                        "to Nodulex-spool.dat until it can be written\n"),
                  1)
            << errors;
        StopsInTime(daemon);
    }
    EXPECT_EQ(outside.Read("victim"), kSecret);
    EXPECT_TRUE(IsLink(dir.File("Nodulex-history.log")));
    EXPECT_TRUE(IsLink(dir.File("Nodulex.db-wal")));

    for (const char* name : {"Nodulex-history.log", "Nodulex.db-wal"}) {
        ASSERT_EQ(unlink(dir.File(name).c_str()), 0);
    }
    DaemonProcess again(Ns(), dir.path(), {}, arguments, DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(again.WaitFor("Scan ended\n", 1, 30s)) << again.Output();
    const std::string db = dir.File("Nodulex.db");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (history::testing::SqliteValue(db, "SELECT COUNT(*) FROM scans") != "3" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(history::testing::SqliteValue(db, "SELECT COUNT(*) FROM scans"), "3")
        << "the two spooled scans and the new one";
    EXPECT_EQ(again.Errors(), "");
    EXPECT_EQ(outside.Read("victim"), kSecret);
}

// A PostgreSQL server that takes the daemon's connection and never answers: the scans go on and
// wait for it, and SIGTERM still ends the daemon in time, with the scans in the spool.
TEST_F(HostileFilesTest, ADatabaseServerThatNeverAnswersStopsNeitherScansNorTheStop) {
    const nodulex::testing::SilentPostgresServer server;
    ASSERT_NE(server.ConnInfo(), "");
    WorkDir dir;
    std::vector<std::string> arguments = PrepareHistoryDir(dir);
    arguments.insert(arguments.end(), {"--database", server.ConnInfo(), "--site", "lab"});
    DaemonProcess daemon(Ns(), dir.path(), {}, arguments, DaemonProcess::ErrorOutput::kApart);
    for (int scan = 1; scan <= 2; ++scan) {
        if (scan > 1) {
            Run();
        }
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", scan, 30s)) << daemon.Output();
    }
    StopsInTime(daemon);
    EXPECT_TRUE(std::filesystem::exists(dir.File("Nodulex-spool.dat")))
        << "the scans wait for the next start";
}

}  // namespace
}  // namespace nodulex::lan
