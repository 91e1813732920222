// The inventory history of nodulexd on the test LAN: real scans of hosts that come, change their
// MAC, move, go and return; what the post-scan script and the on-change program are told; and a
// database that is killed in the middle of a write, full, read-only or garbage. Needs root
// (network and mount namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "common/wire.h"
#include "history/changes_file.h"
#include "history/history_fixture.h"
#include "history/sqlite_inventory_store.h"
#include "lan/history_db.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kMovedTo[] = "10.77.0.30";
constexpr char kRandomMac[] = "02:00:5e:10:00:0a";  // locally administered
constexpr char kScanSeparator[] = "===";
constexpr int kGoneAfter = 2;
// libfaketime (Debian package faketime), for a daemon whose clock is ahead or behind.
constexpr char kFaketimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// Copies the changes file it is given into script-changes.txt, one scan after the other.
const char kScript[] =
    "parse arg kind\n"
    "'cat \"$NODULEX_CHANGES\" >> script-changes.txt'\n"
    "'echo === >> script-changes.txt'\n";
// The on-change program, the same for its argument.
const char kOnChange[] =
    "#!/bin/sh\n"
    "cat \"$1\" >> on-change.txt\n"
    "echo === >> on-change.txt\n";

// The changes of each scan in a file of changes files separated by "===" lines, each change as
// "kind mac ip old-mac old-ip".
std::vector<std::vector<std::string>> ScansOfChanges(const std::string& text) {
    std::vector<std::vector<std::string>> scans(1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == kScanSeparator) {
            scans.emplace_back();
            continue;
        }
        const auto change = history::ParseChangeLine(line);
        scans.back().push_back(change ? std::string(history::ChangeKindName(change->kind)) + " " +
                                            change->mac + " " + change->ip + " " + change->oldMac +
                                            " " + change->oldIp
                                      : "unreadable: " + line);
    }
    scans.pop_back();  // after the last separator
    return scans;
}

// Every row of every table of the database at `path`, in a fixed order: equal texts, equal
// contents. Empty when it cannot be read.
std::string Dump(const std::string& path) {
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return text;
    }
    for (const char* table :
         {"nodulex_schema", "scans", "sightings", "scan_rows", "hosts", "addresses", "changes"}) {
        sqlite3_stmt* statement = nullptr;
        const std::string query = std::string("SELECT * FROM ") + table + " ORDER BY 1, 2, 3";
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            text += std::string("(no ") + table + ")\n";
            continue;
        }
        text += std::string(table) + ":\n";
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const unsigned char* value = sqlite3_column_text(statement, c);
                text += (value != nullptr ? reinterpret_cast<const char*>(value) : "NULL");
                text += '|';
            }
            text += '\n';
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return text;
}

// The output of the sqlite3 command on the database at `path` as the process `pid` sees it, in
// its mount namespace. (SQLite resolves /proc/PID/root as a link, into the caller's own.)
std::string SqliteIn(pid_t pid, const std::string& path, const std::string& command) {
    const std::string line = "nsenter --target " + std::to_string(pid) +
                             " --mount sqlite3 -readonly '" + path + "' '" + command + "' 2>&1";
    return TestLan::ShellOutput(line);
}

bool WaitForScansIn(pid_t pid, const std::string& path, int scans) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (SqliteIn(pid, path, "SELECT COUNT(*) FROM scans") != std::to_string(scans) + "\n") {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Waits until `text` of a file holds `count` lines "===".
bool WaitForSeparators(const std::function<std::string()>& text, int count,
                       std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string now = text();
        int seen = 0;
        for (auto at = now.find("===\n"); at != std::string::npos; at = now.find("===\n", at + 1)) {
            ++seen;
        }
        if (seen >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// The history log's lines without their times.
std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return lines;
}

// A value of /proc/PID/status in kB, such as VmRSS.
long StatusKb(pid_t pid, const std::string& field) {
    std::istringstream status(ReadPath("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

class HistoryLanTest : public LanSuite<HistoryLanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxh" + std::to_string(getpid()), 6); }

  protected:
    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    static void Run() { Request(Ns(), kTestViewPort, kCommandRun, "run"); }
    static int Ip(const std::string& command) { return TestLan::Shell("ip " + command); }

    // The scanner's subnet from .10 to .40: the hosts and the address one moves to.
    static ScanSettings Settings() {
        ScanSettings s = ScannerSubnetSettings(*lan_, 10, 40);
        s.ArpTO = 6;
        s.AutoLog = 1;
        s.CommonLog = 0;
        return s;
    }
    static const LanHost& Host(int k) { return lan_->hosts()[static_cast<std::size_t>(k) + 1]; }
    static std::string Mac(const std::string& colons) { return MacText(colons); }
    // "kind mac ip old-mac old-ip" as ScansOfChanges gives them.
    static std::string Change(const std::string& kind, const std::string& mac,
                              const std::string& ip, const std::string& oldMac = "",
                              const std::string& oldIp = "") {
        return kind + " " + mac + " " + ip + " " + oldMac + " " + oldIp;
    }
    static std::vector<std::string> DaemonArguments(const WorkDir& dir) {
        return {"--gone-after", std::to_string(kGoneAfter), "--site", "lab",
                "--on-change",  dir.File("on-change.sh")};
    }
    // Runs the daemon in `dir` (no per-scan logs) until its first scan is in the database, which
    // `afterFirst` may look at; then a second scan without host 6, whose write waits 3 s before
    // its commit, and `signal` during that wait. Host 6 is up again afterwards.
    static void EndDuringASecondWrite(const WorkDir& dir, int signal,
                                      const std::function<void()>& afterFirst = {}) {
        ScanSettings settings = Settings();
        settings.AutoLog = 0;
        PrepareDaemonDir(dir, settings);
        {
            DaemonProcess daemon(Ns(), dir.path(),
                                 {"env", "NODULEX_TEST_PAUSE_BEFORE_COMMIT_MS=3000"});
            ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
            ASSERT_TRUE(WaitForScans(dir.File("Nodulex.db"), 1));
            if (afterFirst) {
                afterFirst();
                if (HasFatalFailure()) {
                    return;
                }
            }
            ASSERT_EQ(Ip("-n " + Host(6).ns + " link set dev eth0 down"), 0);  // scan 2 differs
            Run();
            ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
            std::this_thread::sleep_for(1s);  // the write waits 3 s before its commit
            ASSERT_EQ(kill(daemon.pid(), signal), 0);
            const auto status = daemon.WaitStatus(10s);
            ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal)
                << "the daemon did not end by its signal";
        }
        Ip("-n " + Host(6).ns + " link set dev eth0 up");
    }
    static void PrepareDir(const WorkDir& dir, const ScanSettings& settings) {
        PrepareDaemonDir(dir, settings);
        dir.Write("NodulexP.cmd", kScript);
        dir.Write("on-change.sh", kOnChange);
        chmod(dir.File("on-change.sh").c_str(), 0755);
    }
};

// Six scans in one daemon's life, between which hosts come, change, move, go and return.
TEST_F(HistoryLanTest, RealScansTellWhatIsNewWhatChangedWhatMovedAndWhatIsGone) {
    const LanHost& changing = Host(1);
    const LanHost& moving = Host(2);
    const LanHost& leaving = Host(3);
    const LanHost& arriving = Host(6);
    const auto link = [](const LanHost& h, const std::string& how) {
        return Ip("-n " + h.ns + " link set dev eth0 " + how);
    };
    // Put back for the LAN's other cases, also when this one fails.
    struct PutBack {
        std::function<void()> undo;
        ~PutBack() { undo(); }
    } putBack{[&] {
        link(changing, "down");
        link(changing, "address " + changing.mac);
        link(changing, "up");
        Ip("-n " + moving.ns + " addr flush dev eth0");
        Ip("-n " + moving.ns + " addr add " + moving.ip + "/24 dev eth0");
        link(leaving, "up");
        link(arriving, "up");
    }};
    ASSERT_EQ(link(arriving, "down"), 0);

    WorkDir dir;
    PrepareDir(dir, Settings());
    DaemonProcess daemon(Ns(), dir.path(), {}, DaemonArguments(dir),
                         DaemonProcess::ErrorOutput::kApart);
    const auto scan = [&](int n) {
        if (n > 1) {
            Run();
        }
        return daemon.WaitFor("Scan ended\n", n, 60s);
    };
    ASSERT_TRUE(scan(1)) << daemon.Output();

    // A host arrives; one gets a MAC its device made up; one moves; one leaves.
    ASSERT_EQ(link(arriving, "up"), 0);
    ASSERT_EQ(link(changing, "down"), 0);
    ASSERT_EQ(link(changing, std::string("address ") + kRandomMac), 0);
    ASSERT_EQ(link(changing, "up"), 0);
    ASSERT_EQ(Ip("-n " + moving.ns + " addr del " + moving.ip + "/24 dev eth0"), 0);
    ASSERT_EQ(Ip("-n " + moving.ns + " addr add " + kMovedTo + "/24 dev eth0"), 0);
    ASSERT_EQ(link(leaving, "down"), 0);
    ASSERT_TRUE(scan(2)) << daemon.Output();
    ASSERT_TRUE(scan(3)) << daemon.Output();  // the leaver and the old MAC are gone now
    ASSERT_EQ(link(leaving, "up"), 0);
    ASSERT_TRUE(scan(4)) << daemon.Output();
    ASSERT_TRUE(scan(5)) << daemon.Output();  // nothing changed
    ASSERT_EQ(link(changing, "down"), 0);     // the first MAC again
    ASSERT_EQ(link(changing, "address " + changing.mac), 0);
    ASSERT_EQ(link(changing, "up"), 0);
    ASSERT_TRUE(scan(6)) << daemon.Output();

    // The daemon's own loopback row is in the report but no host of the LAN.
    std::vector<std::string> first = {
        Change("new", Mac(lan_->Env("SCAN_MAC")), lan_->Env("SCAN_IP"))};
    for (int k = 1; k <= 5; ++k) {
        first.push_back(Change("new", Mac(Host(k).mac), Host(k).ip));
    }
    const std::string random = Mac(kRandomMac);
    const std::vector<std::string> goneTwo = {Change("gone", Mac(changing.mac), changing.ip),
                                              Change("gone", Mac(leaving.mac), leaving.ip)};
    const std::vector<std::vector<std::string>> expected = {
        first,
        {Change("random", random, changing.ip),
         Change("mac-changed", random, changing.ip, Mac(changing.mac)),
         Change("new", Mac(arriving.mac), arriving.ip),
         Change("moved", Mac(moving.mac), kMovedTo, "", moving.ip)},
        goneTwo,
        {Change("back", Mac(leaving.mac), leaving.ip)},
        {},
        {Change("back", Mac(changing.mac), changing.ip),
         Change("mac-changed", Mac(changing.mac), changing.ip, random)},
    };
    // The script saw each scan's changes while it ran, the empty list of scan 5 too.
    EXPECT_EQ(ScansOfChanges(dir.Read("script-changes.txt")), expected);
    // The on-change program ran once for each scan with changes, in order: not for scan 5.
    ASSERT_TRUE(WaitForSeparators([&] { return dir.Read("on-change.txt"); }, 5))
        << dir.Read("on-change.txt");
    std::vector<std::vector<std::string>> withChanges = expected;
    withChanges.erase(withChanges.begin() + 4);
    EXPECT_EQ(ScansOfChanges(dir.Read("on-change.txt")), withChanges);
    EXPECT_NE(dir.Read("Nodulex-on-change.log").find("ended with exit status 0"),
              std::string::npos);

    // The database holds the six scans, with what a later query asks of them.
    const std::string db = dir.File("Nodulex.db");
    ASSERT_TRUE(WaitForScans(db, 6));
    history::StoreStatus status;
    auto store = history::SqliteInventoryStore::Open(
        db, history::SqliteInventoryStore::Access::kReadOnly, status);
    ASSERT_TRUE(store) << status.message;
    history::HostHistory moved;
    ASSERT_TRUE(store->HistoryOfMac(Mac(moving.mac), std::string("lab"), moved).ok());
    ASSERT_EQ(moved.sightings.size(), 2u);
    EXPECT_EQ(moved.sightings[0].ip, moving.ip);
    const std::string reportedName = moving.name.substr(0, kHostNameSize - 1);
    EXPECT_EQ(moved.sightings[0].hostName, reportedName);
    EXPECT_EQ(moved.sightings[1].ip, kMovedTo);
    EXPECT_EQ(moved.sightings[1].scans, 5);
    EXPECT_EQ(moved.sightings[1].hostName, "") << "the LAN's hosts file names no " << kMovedTo;
    ASSERT_EQ(moved.hosts.size(), 1u);
    EXPECT_EQ(moved.hosts[0].host.ip, kMovedTo);
    EXPECT_EQ(moved.hosts[0].host.hostName, "") << "its old name stays with its old address";
    ASSERT_EQ(moved.changes.size(), 2u);
    EXPECT_EQ(moved.changes[1].change.kind, history::ChangeKind::kMoved);
    EXPECT_EQ(moved.changes[1].change.hostName, "");
    const std::string hostsCsv =
        TestLan::ShellOutput(BinDir() + "/nodulexctl hosts --format csv --database '" + db + "'");
    const std::size_t movedRow = hostsCsv.find(kMovedTo);
    ASSERT_NE(movedRow, std::string::npos) << hostsCsv;
    EXPECT_EQ(
        hostsCsv.substr(movedRow, hostsCsv.find('\n', movedRow) - movedRow).find(reportedName),
        std::string::npos)
        << hostsCsv;
    std::vector<history::HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::string("lab"), hosts).ok());
    std::size_t randomHosts = 0;
    for (const history::HostRecord& h : hosts) {
        randomHosts += h.host.random ? 1 : 0;
        EXPECT_EQ(h.host.random, h.host.mac == random) << h.host.identity;
    }
    EXPECT_EQ(randomHosts, 1u);
    EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM scan_rows WHERE scan_id = (SELECT MAX(id) FROM scans)"),
              "8");

    // nodulexctl lists them from the file, read-only, beside the running daemon.
    int listedStatus = -1;
    const std::string listed = TestLan::ShellOutput(
        BinDir() + "/nodulexctl changes --since 1d --format json --database '" + db + "'",
        &listedStatus);
    EXPECT_EQ(listedStatus, 0) << listed;
    EXPECT_NE(listed.find("\"kind\": \"new\", \"ip\": \"" + arriving.ip + "\", \"mac\": \"" +
                          arriving.mac + "\""),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("\"kind\": \"mac-changed\", \"ip\": \"" + changing.ip +
                          "\", \"mac\": \"" + kRandomMac + "\""),
              std::string::npos)
        << listed;

    // Nothing of it reached the console or the journal, and the history had nothing to say.
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
    EXPECT_EQ(daemon.Errors(), "");
    EXPECT_EQ(dir.Read("Nodulex-history.log"), "");
    RecordProperty("daemon_vmrss_kb", static_cast<int>(StatusKb(daemon.pid(), "VmRSS")));
    RecordProperty("daemon_vmhwm_kb", static_cast<int>(StatusKb(daemon.pid(), "VmHWM")));
}

// Killed while it holds a scan's write open, the daemon leaves the database as it was before
// that scan, and the next start goes on from there.
TEST_F(HistoryLanTest, AKillInTheMiddleOfAWriteLeavesTheDatabaseAsBeforeThatScan) {
    WorkDir dir;
    const std::string db = dir.File("Nodulex.db");
    std::string before;
    EndDuringASecondWrite(dir, SIGKILL, [&] {
        before = Dump(db);
        ASSERT_NE(before.find("scans:\n1|"), std::string::npos) << before;
    });
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(Dump(db), before);
    EXPECT_EQ(Sql(db, "PRAGMA integrity_check"), "ok");

    DaemonProcess again(Ns(), dir.path());
    ASSERT_TRUE(again.WaitFor("Scan ended\n", 1, 60s)) << again.Output();
    ASSERT_TRUE(WaitForScans(db, 2));
    EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM changes WHERE scan_id = (SELECT MAX(id) FROM scans)"),
              "0")
        << "the host that was away in the lost scan is back: nothing changed since the first";
    EXPECT_EQ(dir.Read("Nodulex-history.log"), "");
}

// Stopped by the service manager (SIGTERM) while a scan's write is open, the daemon spools that
// scan before it ends by the signal; the next start records it before its own first scan.
TEST_F(HistoryLanTest, AStopDuringAWriteSpoolsTheScanAndTheNextStartRecordsIt) {
    WorkDir dir;
    const std::string db = dir.File("Nodulex.db");
    EndDuringASecondWrite(dir, SIGTERM);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM scans"), "1");
    EXPECT_FALSE(ReadPath(dir.File("Nodulex-spool.dat")).empty());

    DaemonProcess again(Ns(), dir.path());
    ASSERT_TRUE(again.WaitFor("Scan ended\n", 1, 60s)) << again.Output();
    ASSERT_TRUE(WaitForScans(db, 3));
    const std::string first = Sql(db, "SELECT COUNT(*) FROM scan_rows WHERE scan_id = 1");
    EXPECT_EQ(Sql(db,
                  "SELECT group_concat(n) FROM (SELECT (SELECT COUNT(*) FROM scan_rows r "
                  "WHERE r.scan_id = s.id) AS n FROM scans s ORDER BY s.id)"),
              first + "," + std::to_string(std::stoi(first) - 1) + "," + first)
        << "the stopped scan, without the host that was away, comes before the new start's";
    EXPECT_TRUE(ReadPath(dir.File("Nodulex-spool.dat")).empty());
}

// A database on a disk of its own that fills up: the scans, the reports and "See" go on as
// before, the console and the journal hear nothing, the scans wait in the spool of the working
// directory, and once the disk has room they are all recorded in order and the history log
// tells what happened.
TEST_F(HistoryLanTest, AFullDiskUnderTheDatabaseStopsNothingAndIsToldOnceInTheHistoryLog) {
    WorkDir dir;
    WorkDir disk;  // the mount point; the daemon's own mount namespace puts a tmpfs there
    ScanSettings settings = Settings();
    PrepareDir(dir, settings);
    const std::vector<std::string> launcher = {
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "sh",
        "-c",
        "mount -t tmpfs -o size=1m nodulex-db \"$1\" && shift && exec \"$@\"",
        "sh",
        disk.path()};
    DaemonProcess daemon(Ns(), dir.path(), launcher,
                         {"--database", disk.File("Nodulex.db"), "--site", "lab"},
                         DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    const pid_t pid = daemon.pid();
    const std::string inside = "/proc/" + std::to_string(pid) + "/root" + disk.path();
    const std::string db = disk.File("Nodulex.db");
    ASSERT_TRUE(WaitForScansIn(pid, db, 1)) << SqliteIn(pid, db, "SELECT COUNT(*) FROM scans");
    const std::string before = SqliteIn(pid, db, ".dump");
    ASSERT_NE(before.find("INSERT INTO scans VALUES(1,"), std::string::npos) << before;

    // Full.
    {
        std::ofstream filler(inside + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    for (int n = 2; n <= 3; ++n) {
        std::this_thread::sleep_for(1100ms);  // a per-scan log of its own
        Run();
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", n, 60s)) << daemon.Output();
        const auto logs = dir.Glob("Nodulex-*.Log");
        ASSERT_EQ(logs.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(Request(Ns(), kTestViewPort, kCommandSee, "see"), ReadPath(logs.back()))
            << "scan " << n;
        EXPECT_EQ(ScansOfChanges(dir.Read("script-changes.txt")).size(),
                  static_cast<std::size_t>(n))
            << "the script got its changes in scan " << n;
    }
    std::this_thread::sleep_for(1s);  // time for the writer to fail
    EXPECT_EQ(SqliteIn(pid, db, ".dump"), before);
    EXPECT_TRUE(std::filesystem::exists(dir.File("Nodulex-spool.dat")));

    // Room again: the spooled scans are recorded before the next one, and the log tells what
    // happened meanwhile.
    ASSERT_EQ(std::remove((inside + "/filler").c_str()), 0);
    Run();
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 4, 60s)) << daemon.Output();
    ASSERT_TRUE(WaitForScansIn(pid, db, 4)) << SqliteIn(pid, db, "SELECT COUNT(*) FROM scans");
    EXPECT_EQ(SqliteIn(pid, db,
                       "SELECT COUNT(*) FROM (SELECT started, LAG(started) OVER "
                       "(ORDER BY id) AS before FROM scans) WHERE started > before"),
              "3\n")
        << "in the order of the scans";
    const std::vector<std::string> lines = LogLines(ReadPath(inside + "/Nodulex-history.log"));
    ASSERT_EQ(lines.size(), 2u) << ReadPath(inside + "/Nodulex-history.log");
    EXPECT_TRUE(lines[0].starts_with(disk.File("Nodulex.db") + ": could not write: ")) << lines[0];
    EXPECT_NE(lines[0].find("full"), std::string::npos) << lines[0];
    EXPECT_TRUE(
        lines[0].ends_with("; the scans are spooled to Nodulex-spool.dat until it can be written"))
        << lines[0];
    EXPECT_EQ(lines[1], disk.File("Nodulex.db") + " is written again; 2 spooled scans delivered");
    EXPECT_FALSE(std::filesystem::exists(dir.File("Nodulex-spool.dat")));
    EXPECT_EQ(UnexpectedConsoleLines(daemon.Output()), "");
    EXPECT_EQ(daemon.Errors(), "");
}

// A database file that may not be written (a read-only mount over it, which binds root too):
// scans and the script's changes go on from the history in memory, the file stays as it was,
// and the history log says so once.
TEST_F(HistoryLanTest, AReadOnlyDatabaseFileStaysAsItWasAndIsToldOnce) {
    WorkDir dir;
    PrepareDir(dir, Settings());
    const std::string db = dir.File("Nodulex.db");
    {
        DaemonProcess daemon(Ns(), dir.path());
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
        ASSERT_TRUE(WaitForScans(db, 1));
    }
    const std::string before = Dump(db);
    const std::vector<std::string> launcher = {
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "sh",
        "-c",
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"",
        "sh",
        db};
    ASSERT_EQ(Ip("-n " + Host(6).ns + " link set dev eth0 down"), 0);
    struct PutBack {
        std::string ns;
        ~PutBack() { TestLan::Shell("ip -n " + ns + " link set dev eth0 up"); }
    } putBack{Host(6).ns};
    dir.Write("script-changes.txt", "");
    {
        DaemonProcess daemon(Ns(), dir.path(), launcher, {}, DaemonProcess::ErrorOutput::kApart);
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
        ASSERT_EQ(Ip("-n " + Host(6).ns + " link set dev eth0 up"), 0);
        Run();
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
        Run();
        ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 3, 60s)) << daemon.Output();
        std::this_thread::sleep_for(1s);  // time for the writer to fail

        // The history in memory went on: the host away in scan 1 was known, so it is no news.
        EXPECT_EQ(ScansOfChanges(dir.Read("script-changes.txt")),
                  (std::vector<std::vector<std::string>>{{}, {}, {}}));
        EXPECT_EQ(Dump(db), before);
        const std::vector<std::string> lines = LogLines(dir.Read("Nodulex-history.log"));
        ASSERT_EQ(lines.size(), 1u) << dir.Read("Nodulex-history.log");
        EXPECT_TRUE(lines[0].starts_with("Nodulex.db: could not write: ")) << lines[0];
        EXPECT_NE(lines[0].find("readonly"), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(
            "; the scans are spooled to Nodulex-spool.dat until it can be written"))
            << lines[0];
        EXPECT_EQ(daemon.Errors(), "");
    }  // ended by a signal, as a stop ends it: the scans that failed are in the spool already
    ASSERT_TRUE(std::filesystem::exists(dir.File("Nodulex-spool.dat")));

    // Writable again: the next start records the three spooled scans, in order, before its own,
    // whose changes follow from them.
    DaemonProcess again(Ns(), dir.path());
    ASSERT_TRUE(again.WaitFor("Scan ended\n", 1, 60s)) << again.Output();
    ASSERT_TRUE(WaitForScans(db, 5)) << Sql(db, "SELECT COUNT(*) FROM scans");
    // In the order of the scans: the first spooled one is the one without host 6.
    const int rows = std::stoi(Sql(db, "SELECT COUNT(*) FROM scan_rows WHERE scan_id = 1"));
    EXPECT_EQ(Sql(db,
                  "SELECT group_concat(n, ' ') FROM (SELECT COUNT(*) AS n FROM scan_rows "
                  "GROUP BY scan_id ORDER BY scan_id)"),
              std::to_string(rows) + " " + std::to_string(rows - 1) + " " + std::to_string(rows) +
                  " " + std::to_string(rows) + " " + std::to_string(rows));
    EXPECT_EQ(Sql(db,
                  "SELECT COUNT(*) FROM (SELECT started, LAG(started) OVER (ORDER BY id) AS "
                  "before FROM scans) WHERE started < before"),
              "0");
    EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM changes WHERE scan_id > 1"), "0");
    EXPECT_EQ(Sql(db, "SELECT MAX(missed_scans) FROM hosts"), "0")
        << "the host away in the first spooled scan was seen in the next ones";
    EXPECT_FALSE(std::filesystem::exists(dir.File("Nodulex-spool.dat")));
    EXPECT_EQ(LogLines(dir.Read("Nodulex-history.log")).back(),
              "Nodulex.db: 3 spooled scans delivered");
}

// Garbage in the database file: moved aside, with a line in the history log, and a new
// database started, in which every host is new at the start, and filled from the hosts in memory
// when the garbage comes while the daemon runs.
TEST_F(HistoryLanTest, AGarbageDatabaseIsMovedAsideAndANewOneStarted) {
    WorkDir dir;
    PrepareDir(dir, Settings());
    const std::string garbage(10000, '\x5a');
    dir.Write("Nodulex.db", garbage);
    DaemonProcess daemon(Ns(), dir.path(), {}, {}, DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();
    const std::string db = dir.File("Nodulex.db");
    ASSERT_TRUE(WaitForScans(db, 1));
    const auto aside = dir.Glob("Nodulex.db.corrupt-*");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(ReadPath(aside[0]) == garbage) << "the damaged file was not kept as it was";
    const std::vector<std::string> lines = LogLines(dir.Read("Nodulex-history.log"));
    ASSERT_EQ(lines.size(), 1u) << dir.Read("Nodulex-history.log");
    EXPECT_EQ(lines[0],
              "Nodulex.db is damaged (file is not a database (it does not start as "
              "one)): moved aside to " +
                  aside[0].substr(dir.path().size() + 1) + ", a new one is started");
    auto scans = ScansOfChanges(dir.Read("script-changes.txt"));
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].size(), 7u) << "the machine's address and six hosts, all new (its "
                                      "loopback row is no host)";

    // Garbage over the file while the daemon has it open: found at the next write, moved aside,
    // and the new database filled from the hosts the daemon knows.
    {
        const int fd = open(db.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
        close(fd);
    }
    std::this_thread::sleep_for(1100ms);  // another second in the name it is moved to
    Run();
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
    // Until it is moved aside, the garbage still reads as the old database through its log.
    for (int i = 0; i < 600 && dir.Glob("Nodulex.db.corrupt-*").size() < 2; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(dir.Glob("Nodulex.db.corrupt-*").size(), 2u);
    ASSERT_TRUE(WaitForScans(db, 1));
    EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM hosts"), "7");
    const std::vector<std::string> more = LogLines(dir.Read("Nodulex-history.log"));
    ASSERT_EQ(more.size(), 2u) << dir.Read("Nodulex-history.log");
    EXPECT_TRUE(
        more[1].starts_with("Nodulex.db is damaged (something wrote over it: it no longer "
                            "starts as a database): moved aside to Nodulex.db.corrupt-"))
        << more[1];
    scans = ScansOfChanges(dir.Read("script-changes.txt"));
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[1], std::vector<std::string>{}) << "the daemon knew every host already";
    EXPECT_EQ(daemon.Errors(), "");
}

// Four starts of one daemon's history on a clock that is right, then 100 days ahead, then two
// days behind, then right again: nothing the right clock would keep is pruned, no host's last
// sighting goes back or before its first, each step is marked and told once, and the changes
// recorded under the clock set back are still among those of the last day.
TEST_F(HistoryLanTest, AClockThatJumpsPrunesNothingAndHidesNoChange) {
    const LanHost& flapping = Host(6);
    struct PutBack {
        std::function<void()> undo;
        ~PutBack() { undo(); }
    } putBack{[&] { Ip("-n " + flapping.ns + " link set dev eth0 up"); }};
    ASSERT_TRUE(std::filesystem::exists(kFaketimeLibrary)) << "tools/setup.sh installs faketime";
    WorkDir dir;
    ScanSettings settings = Settings();
    settings.AutoLog = 0;
    PrepareDaemonDir(dir, settings);
    const std::string db = dir.File("Nodulex.db");
    int recorded = 0;
    // One start with the clock `offset` away (libfaketime), `scans` scans, then a stop.
    const auto start = [&](const std::string& offset, int scans) {
        std::vector<std::string> launcher;
        if (!offset.empty()) {
            // Preloaded by env, which execs: the daemon is the process the fixture ends.
            // A sanitizer build's runtime would refuse to come after the preloaded library.
            const char* asan = std::getenv("ASAN_OPTIONS");
            launcher = {"env", std::string("LD_PRELOAD=") + kFaketimeLibrary, "FAKETIME=" + offset,
                        "FAKETIME_DONT_FAKE_MONOTONIC=1",
                        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                            (asan != nullptr && *asan != '\0' ? ":" : "") +
                            "verify_asan_link_order=0"};
        }
        DaemonProcess daemon(
            Ns(), dir.path(), launcher,
            {"--gone-after", std::to_string(kGoneAfter), "--keep-days", "30", "--site", "lab"});
        for (int n = 1; n <= scans; ++n) {
            if (n > 1) {
                Run();
            }
            ASSERT_TRUE(daemon.WaitFor("Scan ended\n", n, 60s)) << daemon.Output();
            ASSERT_TRUE(WaitForScans(db, ++recorded));
        }
        kill(daemon.pid(), SIGTERM);
        ASSERT_TRUE(daemon.WaitStatus(10s).has_value()) << daemon.Output();
    };
    start("", 2);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Ip("-n " + flapping.ns + " link set dev eth0 down"), 0);
    start("+100d", kGoneAfter);  // gone, 100 days ahead
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Ip("-n " + flapping.ns + " link set dev eth0 up"), 0);
    start("-2d", 2);  // back, two days behind
    ASSERT_FALSE(HasFatalFailure());
    start("", 1);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(Sql(db,
                  "SELECT group_concat(clock_stepped, '') FROM (SELECT clock_stepped FROM "
                  "scans ORDER BY id)"),
              "0010101")
        << "every scan kept; each start on another clock marked (the last is two days after "
           "the one before)";
    EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM hosts WHERE last_seen < first_seen"), "0");
    EXPECT_EQ(Sql(db, "SELECT COUNT(*) FROM sightings WHERE last_seen < first_seen"), "0");
    EXPECT_EQ(
        Sql(db, "SELECT last_seen = (SELECT MAX(started) FROM scans) FROM hosts WHERE ip = '" +
                    Host(1).ip + "'"),
        "1")
        << "a host seen since keeps its last sighting of the clock ahead";
    std::size_t stepped = 0;
    for (const std::string& line : LogLines(dir.Read("Nodulex-history.log"))) {
        stepped += line.find("clock stepped: the scan of ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(stepped, 3u) << dir.Read("Nodulex-history.log");

    int status = -1;
    const std::string day = TestLan::ShellOutput(
        BinDir() + "/nodulexctl changes --since 24h --format csv --database '" + db + "'", &status);
    EXPECT_EQ(status, 0) << day;
    EXPECT_NE(day.find(",gone," + flapping.ip + ","), std::string::npos) << day;
    EXPECT_NE(day.find(",back," + flapping.ip + ","), std::string::npos)
        << "recorded under the clock set back, after a change of the last day: " << day;
    const std::string scans = TestLan::ShellOutput(
        BinDir() + "/nodulexctl scans --since 7d --format csv --database '" + db + "'", &status);
    EXPECT_EQ(status, 0) << scans;
    EXPECT_EQ(std::count(scans.begin(), scans.end(), '\n'), 8) << scans;
}

}  // namespace
}  // namespace nodulex::lan

namespace nodulex::lan {
namespace {

// The value of the sample `series` (name and labels as written) in a metrics file; -1 without.
double MetricValue(const std::string& text, const std::string& series) {
    const std::string start = series + " ";
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(start)) {
            return std::strtod(line.c_str() + start.size(), nullptr);
        }
    }
    return -1;
}

// Whether promtool finds the file valid text exposition; its words otherwise.
std::string PromtoolVerdict(const std::string& path) {
    return TestLan::ShellOutput("promtool check metrics < '" + path + "' 2>&1 && echo valid");
}

// Two scans in one daemon's life, the second without one host: after each the metrics file is
// valid, counts the ARP section's hosts as the scan found them, and keeps its counters.
TEST_F(HistoryLanTest, TheMetricsFileFollowsEachScanWithItsHostsAndTheDaemonsCounters) {
    const LanHost& leaving = Host(6);
    struct PutBack {
        std::string ns;
        ~PutBack() { TestLan::Shell("ip -n " + ns + " link set dev eth0 up"); }
    } putBack{leaving.ns};

    WorkDir dir;
    ScanSettings settings = Settings();
    settings.AutoLog = 0;
    PrepareDaemonDir(dir, settings);
    const std::string file = dir.File("nodulex.prom");
    DaemonProcess daemon(Ns(), dir.path(), {}, {"--metrics", file, "--gone-after", "5"},
                         DaemonProcess::ErrorOutput::kApart);
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 60s)) << daemon.Output();

    // Every LAN host from .10 to .40 of the scanner's subnet; the own addresses (loopback and
    // the scanner's) come first in a section of their own.
    const std::string subnet = lan_->Env("SCAN_IP").substr(0, lan_->Env("SCAN_IP").rfind('.') + 1);
    int expected = 0;
    for (const LanHost& h : lan_->hosts()) {
        const int last = h.ip.starts_with(subnet) ? std::stoi(h.ip.substr(subnet.size())) : 0;
        expected += last >= 10 && last <= 40 ? 1 : 0;
    }
    const std::string arp = "nodulex_hosts{section=\"1\",sweep=\"arp\",interface=\"eth0\"}";

    std::string first = ReadPath(file);
    EXPECT_EQ(PromtoolVerdict(file), "valid\n") << first;
    EXPECT_EQ(MetricValue(first, arp), expected) << first;
    EXPECT_EQ(MetricValue(first, "nodulex_hosts{section=\"0\",sweep=\"own\"}"), 2) << first;
    EXPECT_EQ(MetricValue(first, "nodulex_changes_total{kind=\"new\"}"), expected + 1) << first;
    EXPECT_EQ(MetricValue(first, "nodulex_changes_total{kind=\"conflict\"}"), 0) << first;
    EXPECT_EQ(MetricValue(first, "nodulex_history_spooled_scans"), 0) << first;
    EXPECT_EQ(MetricValue(first, "nodulex_refused_requests_total{port=\"view\"}"), 0) << first;
    EXPECT_GT(MetricValue(first, "nodulex_last_scan_timestamp_seconds"), 0) << first;

    Request(Ns(), kTestViewPort, kCommandRun, "wrong");  // refused, and no scan
    ASSERT_EQ(Ip("-n " + leaving.ns + " link set dev eth0 down"), 0);
    Run();
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 2, 60s)) << daemon.Output();
    const std::string second = ReadPath(file);
    EXPECT_EQ(PromtoolVerdict(file), "valid\n") << second;
    EXPECT_EQ(MetricValue(second, arp), expected - 1) << second;
    EXPECT_EQ(MetricValue(second, "nodulex_changes_total{kind=\"new\"}"), expected + 1)
        << "a counter over the daemon's life: " << second;
    EXPECT_EQ(MetricValue(second, "nodulex_refused_requests_total{port=\"view\"}"), 1) << second;
    EXPECT_GE(MetricValue(second, "nodulex_last_scan_timestamp_seconds"),
              MetricValue(first, "nodulex_last_scan_timestamp_seconds"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("nodulex.prom."))
            << "a temporary was left: " << entry.path();
    }
    EXPECT_EQ(daemon.Errors().find(file), std::string::npos) << daemon.Errors();
}

}  // namespace
}  // namespace nodulex::lan
