// The daemon's side of the inventory history: what the completion step records, what the
// post-scan script sees of it, and the on-change program. Fake scans, a real database.
#include "daemon/scan_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"
#include "history/changes_file.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using fakes::Ip;

// The vendor slot set up below starts with 0000-0c, the first three bytes of kMacA, so its rows
// get a vendor name. No slot matches 00 03 93, which is why kMacB is expected with an empty
// vendor.
constexpr MacAddress kMacA = {0x00, 0x00, 0x0c, 0x11, 0x22, 0x33};
constexpr MacAddress kMacB = {0x00, 0x03, 0x93, 0xaa, 0xbb, 0xcc};
constexpr auto kWait = 20s;  // far beyond what a write takes; only so that a fault fails

// Runs fake scans against one vendor entry. History is off until a test calls StartHistory, and
// what the script is given is kept only after WatchScript, so both calls belong before the first
// RunScan they are meant to affect.
class ScanHistoryTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        LiveInterface({{10, 12}});
        state_->settings.AutoLog = 1;
        state_->manufacturers.count = 1;
        // The slots are filled with zeros first because std::string::copy below writes no
        // terminator: the zeros after the text end it. The second slot stays all zero, beyond the
        // count of 1.
        state_->manufacturers.slots.assign(2 * kOuiSlotSize, '\0');
        const std::string maker = "0000-0c Cisco Systems, Inc";
        maker.copy(state_->manufacturers.slots.data(), maker.size());
    }
    // The site is set to "lab" whatever the caller passes, and the store is asked for that same
    // name later. history_ keeps ownership and the state only borrows the pointer, so the object
    // must outlive each scan that uses it.
    void StartHistory(HistoryOptions options = {}) {
        options.site = "lab";
        history_ = std::make_unique<ScanHistory>(options);
        history_->Start();
        state_->history = history_.get();
    }
    // What the script found: the value of NODULEX_CHANGES and the file it named, per run.
    void WatchScript() {
        fake_.script.onRun = [this] {
            // This relies on the fake having appended the current run's environment before it
            // calls onRun.
            const ScriptEnvironment& env = fake_.script.environments.back();
            std::string named;
            for (const auto& [name, value] : env) {
                if (name == kChangesVariable) {
                    named = value;
                }
            }
            // The file is read here, inside the run, because it is gone once the script has ended.
            // "(none)" means no file was named, which keeps it distinct from "", a named file that
            // is empty. Both vectors grow once per run, so index i is the same run in each.
            seen_.push_back(named.empty() ? std::string("(none)") : Slurp(named));
            names_.push_back(named);
        };
    }
    std::unique_ptr<ScanHistory> history_;
    std::vector<std::string> seen_;
    std::vector<std::string> names_;
};

TEST_F(ScanHistoryTest, RowsAreRecordedWithTheirSectionsAndVendorsWithoutSeparators) {
    Host("10.77.0.10", kMacA, "alpha.test");
    Host("10.77.0.12", kMacB);
    RunScan(*state_);
    // The conversion is called directly on the finished host table. No history is started, so
    // neither the database nor its thread plays a part here.
    const auto rows = HistoryRows(state_->scan.hostTable, state_->manufacturers);
    std::vector<std::string> got;
    for (const history::ScanRow& r : rows) {
        got.push_back(std::to_string(r.rowNumber) + " " + std::to_string(r.section) + " " + r.ip +
                      " " + r.mac + " [" + r.vendor + "] " + r.hostName);
    }
    // Row number 2 is absent: the separator between sections 0 and 1 keeps its number in the table
    // but yields no row, so numbers may have gaps. The loopback row has no MAC address, hence the
    // two spaces after its IP.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "0 0 127.0.0.1  [] ",
                       "1 0 10.77.0.2 0050-5601-0203 [] ",
                       "3 1 10.77.0.10 0000-0c11-2233 [Cisco Systems, Inc] alpha.test",
                       "4 1 10.77.0.12 0003-93aa-bbcc [] ",
                   }));
}

// The hosts stay between scans, so the three runs give two new hosts, then one, then none.
TEST_F(ScanHistoryTest, TheScriptSeesEachScansChangesInAFileThatLastsWhileItRuns) {
    StartHistory();
    WatchScript();
    Host("10.77.0.10", kMacA, "alpha.test");
    RunScan(*state_);
    Host("10.77.0.12", kMacB);
    RunScan(*state_);
    RunScan(*state_);
    // The database is written on another thread, so it must be idle before the store is opened and
    // counted below.
    ASSERT_TRUE(history_->WaitIdle(kWait));

    // An assertion, because the lines below index three runs and would read past the end if one
    // were missing.
    ASSERT_EQ(seen_.size(), 3u);
    // The loopback row is recorded with the scan, but is no host of the LAN.
    EXPECT_EQ(
        seen_[0],
        "new\t00:50:56:01:02:03\t10.77.0.2\t\t\t\t\t\t\t\t\t\t\n"
        "new\t00:00:0c:11:22:33\t10.77.0.10\t\talpha.test\tCisco Systems, Inc\t\t\t\t\t\t\t\n");
    EXPECT_EQ(seen_[1], "new\t00:03:93:aa:bb:cc\t10.77.0.12\t\t\t\t\t\t\t\t\t\t\n");
    EXPECT_EQ(seen_[2], "") << "a scan without changes gives an empty file";
    EXPECT_TRUE(names_[0].starts_with("/")) << names_[0];
    EXPECT_TRUE(names_[0].ends_with("/Nodulex-changes.tsv")) << names_[0];
    struct stat info {};
    EXPECT_NE(stat(kChangesFile, &info), 0) << "the file outlived the script";

    // Everything reached the database, on the history's own thread.
    history::StoreStatus status;
    auto store = history::SqliteInventoryStore::Open(
        "Nodulex.db", history::SqliteInventoryStore::Access::kReadOnly, status);
    ASSERT_TRUE(store) << status.message;
    std::vector<history::HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::string("lab"), hosts).ok());
    EXPECT_EQ(hosts.size(), 3u);
    std::vector<history::ChangeRecord> changes;
    ASSERT_TRUE(store->ChangesSince(0, std::nullopt, changes).ok());
    EXPECT_EQ(changes.size(), 3u);
}

TEST_F(ScanHistoryTest, WithoutAHistoryTheScriptRunsAsBefore) {
    WatchScript();
    RunScan(*state_);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0], "(none)");
    // The whole environment must be empty, which is stricter than the missing variable that
    // "(none)" shows.
    EXPECT_TRUE(fake_.script.environments[0].empty());
    struct stat info {};
    EXPECT_NE(stat("Nodulex.db", &info), 0);
}

// The on-change program on the real system: a shell script that records its argument, what
// the file held, and its variable.
class ChangeProgramTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        // Each run appends one line to runs.txt, so its lines count the runs, while seen.txt joins
        // the files in run order. The line is written before the cat, so it shows that a run has
        // begun, not that it has finished.
        Install("record.sh",
                "#!/bin/sh\n"
                "printf '%s|%s\\n' \"$1\" \"$NODULEX_CHANGES\" >> runs.txt\n"
                "cat \"$1\" >> seen.txt\n"
                "echo said something\n"
                "echo and complained >&2\n");
    }
    static void Install(const std::string& name, const std::string& text) {
        // The temporary stream closes the file at the end of this statement. That matters, as
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream(name) << text;
        chmod(name.c_str(), 0755);
    }
    static std::vector<history::Change> Changes(int count) {
        std::vector<history::Change> changes;
        for (int i = 0; i < count; ++i) {
            history::Change c;
            c.kind = history::ChangeKind::kNew;
            c.ip = "10.0.0." + std::to_string(i + 1);
            c.identity = c.ip;
            changes.push_back(c);
        }
        return changes;
    }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Slurp(kChangeProgramLog));
        for (std::string line; std::getline(in, line);) {
            // "--- YYYY-MM-DD HH:MM:SS " stands before what each marked line says.
            lines.push_back(line.starts_with("--- ") && line.size() > 24 ? "--- " + line.substr(24)
                                                                         : line);
        }
        // The 24 characters are 4 for the dashes and space, 11 for the date and 9 for the time,
        // each with its space. "--- 2023-11-14 22:13:20 x ended" becomes "--- x ended", so tests
        // need not know the clock.
        return lines;
    }
};

TEST_F(ChangeProgramTest, RunsWithTheFileAsItsArgumentAndKeepsWhatItSaid) {
    history::HistoryLog log("Nodulex-history.log");
    ChangeProgram program(dir_ + "/record.sh", log);
    // Run returns only after the program has ended, so the files are read below without waiting.
    program.Run(Changes(2), 1'700'000'000);
    program.Run(Changes(1), 1'700'000'300);
    const std::string file = dir_ + "/Nodulex-on-change.tsv";
    EXPECT_EQ(Slurp("runs.txt"), file + "|" + file + "\n" + file + "|" + file + "\n");
    EXPECT_EQ(Slurp("seen.txt"),
              history::ChangesFileText(Changes(2)) + history::ChangesFileText(Changes(1)));
    struct stat info {};
    EXPECT_NE(stat(kChangeProgramFile, &info), 0) << "the file outlived the program";
    const std::vector<std::string> lines = LogLines();
    // Four lines for each of the two runs: the heading, one line from standard output, one from
    // standard error, and the exit status. The second run adds to the log and does not replace it.
    ASSERT_EQ(lines.size(), 8u) << Slurp(kChangeProgramLog);
    EXPECT_TRUE(
        lines[0].starts_with("--- " + dir_ + "/record.sh " + file + ": 2 changes of the scan of "))
        << lines[0];
    EXPECT_EQ(lines[1], "said something");
    EXPECT_EQ(lines[2], "and complained");
    EXPECT_EQ(lines[3], "--- " + dir_ + "/record.sh ended with exit status 0");
    EXPECT_EQ(Slurp("Nodulex-history.log"), "");
}

// The watch's changes: the first run goes at once, the changes that come meanwhile wait for
// the interval and go in one run, and what is collected when the batch ends still runs.
TEST_F(ChangeProgramTest, WatchChangesRunAtOnceThenTogetherAtMostOncePerInterval) {
    constexpr auto kInterval = 1s;
    history::HistoryLog log("Nodulex-history.log");
    ChangeProgram program(dir_ + "/record.sh", log);
    const auto runs = [] {
        std::istringstream in(Slurp("runs.txt"));
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
        }
        return lines;
    };
    const auto waitForRuns = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (runs() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // Equality also catches a run too many, which the loop above would let through.
        return runs() == count;
    };
    {
        WatchChangeBatch batch(program, log, kInterval);
        batch.Add({}, 1'700'000'000);  // no changes: no run
        batch.Add(Changes(1), 1'700'000'001);
        ASSERT_TRUE(waitForRuns(1));
        // Taken after polling has noticed the first run, so somewhat later than its real start.
        // The gap measured from here can fall short of the full second, and half of it, 500 ms, is
        // demanded.
        const auto first = std::chrono::steady_clock::now();
        // These two calls fall within the interval and must share one run, which the log then
        // reports as 2 + 3 = 5 changes.
        batch.Add(Changes(2), 1'700'000'002);
        batch.Add(Changes(3), 1'700'000'003);
        ASSERT_TRUE(waitForRuns(2));
        // Measured after the first run had begun: a lower bound that load cannot break.
        EXPECT_GE(std::chrono::steady_clock::now() - first, kInterval / 2);
        // Still waiting for its interval when the block ends. The batch's destructor has to run it
        // and wait for it, as the count is read straight afterwards.
        batch.Add(Changes(1), 1'700'000'004);
    }
    EXPECT_EQ(runs(), 3u);
    EXPECT_EQ(Slurp("seen.txt"),
              history::ChangesFileText(Changes(1)) + history::ChangesFileText(Changes(2)) +
                  history::ChangesFileText(Changes(3)) + history::ChangesFileText(Changes(1)));
    EXPECT_NE(Slurp(kChangeProgramLog).find("5 changes of the scan of "), std::string::npos)
        << "the run names the first record's start";
}

TEST_F(ChangeProgramTest, AProgramThatRunsTooLongIsEndedWithWhatItStarted) {
    // Both sleeps last longer than the 1 s limit and than kWait, so a Run that waited for either
    // would fail the time check. The script records the background sleep's process ID for the
    // check at the end.
    Install("slow.sh",
            "#!/bin/sh\n"
            "sleep 30 &\n"
            "echo $! > child.txt\n"
            "sleep 30\n");
    history::HistoryLog log("Nodulex-history.log");
    ChangeProgram program("./slow.sh", log, 1s);
    const auto started = std::chrono::steady_clock::now();
    program.Run(Changes(1), 1'700'000'000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kWait);
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "--- ./slow.sh was ended after the time limit of 1 s");
    // The leading "0" makes an empty file read as 0 instead of making stol throw. The assertion
    // then stops the test, since kill with process 0 would address the test's own group.
    const pid_t child = static_cast<pid_t>(std::stol("0" + Slurp("child.txt")));
    ASSERT_GT(child, 0);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        // Signal 0 only asks whether the process exists. A killed process still counts until it is
        // reaped, so the loop allows 100 pauses of 20 ms, about 2 s.
        ended = kill(child, 0) != 0;  // reaped by init once its group was killed
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(ended) << "its background command still runs";
}

TEST_F(ChangeProgramTest, AProgramThatCannotRunIsToldInItsLogAndNoShellReadsItsName) {
    history::HistoryLog log("Nodulex-history.log");
    // The whole text is taken as one file name. A shell would split it at the semicolon and create
    // pwned, whose absence is checked last.
    ChangeProgram program("./absent; touch pwned", log);
    program.Run(Changes(1), 1'700'000'000);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 3u) << Slurp(kChangeProgramLog);
    EXPECT_EQ(lines[1], "cannot run ./absent; touch pwned: No such file or directory");
    // 127 is the status shells also use for a command that was not found.
    EXPECT_EQ(lines[2], "--- ./absent; touch pwned ended with exit status 127");
    struct stat info {};
    EXPECT_NE(stat("pwned", &info), 0);
}

}  // namespace
}  // namespace nodulex
