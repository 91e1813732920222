// The daemon's history writer: derivation on the scan thread, writes on its own, faults told
// once, and what cannot be written spooled and delivered in order. Real SQLite files, with a
// store in front of them that fails or stalls as a test asks, and a store of a server that
// goes away and comes back.
#include "history/inventory_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "history/history_fixture.h"

namespace nodulex::history {
namespace {

using namespace std::chrono_literals;
using testing::Row;

constexpr char kA[] = "0050-5600-000a";
constexpr char kB[] = "0050-5600-000b";
constexpr char kC[] = "0050-5600-000c";
// A fixed time that the tests subtract from stored times, so that expectations read as offsets: a
// scan started 300 seconds after it shows as 300.
constexpr Seconds kStart = 1'700'000'000;
constexpr auto kWait = 20s;  // far beyond what any step takes; only so that a fault fails

// What the scripted store does, shared by every store its opener opens.
struct Script {
    // Shared by the test thread and the recorder's writer thread. Tests fill the queues below
    // without it while no recorder runs yet, and take it once one has been started.
    std::mutex mutex;
    // Each write takes one entry off the front, and kNone lets that write through: {kNone, kBusy}
    // makes the first write real and the second fail. Once the queue is empty the writes are real
    // again.
    std::deque<StoreFault> writeFaults;  // the next writes' results; none: the real write
    std::deque<StoreFault> openFaults;
    bool holdWrites = false;  // writes wait until released
    bool holdOpen = false;
    // Counted on entry, before the write waits, so that a test can tell that the writer hangs
    // inside a write.
    int writesEntered = 0;
    std::condition_variable changed;

    // Lifts both holds at once. The flags change under the mutex that the waiting calls test them
    // with, so the wake-up cannot fall between their test and their wait.
    void Release() {
        std::lock_guard lock(mutex);
        holdWrites = false;
        holdOpen = false;
        changed.notify_all();
    }
};

// Sits between the recorder and a real store. WriteScan follows the script; the other calls go
// straight through, so a test reads back what SQLite really holds.
class ScriptedStore : public InventoryStore {
  public:
    ScriptedStore(std::unique_ptr<InventoryStore> real, Script& script)
        : real_(std::move(real)), script_(script) {}
    StoreStatus LoadSite(const std::string& site, SiteState& state) override {
        return real_->LoadSite(site, state);
    }
    StoreStatus WriteScan(const ScanWrite& write) override {
        StoreFault fault = StoreFault::kNone;
        {
            // The lock ends with this block, so the real write runs without it. While the write is
            // held, wait() gives the mutex up, which lets the test read writesEntered and call
            // Release().
            std::unique_lock lock(script_.mutex);
            ++script_.writesEntered;
            script_.changed.notify_all();
            script_.changed.wait(lock, [&] { return !script_.holdWrites; });
            if (!script_.writeFaults.empty()) {
                fault = script_.writeFaults.front();
                script_.writeFaults.pop_front();
            }
        }
        if (fault != StoreFault::kNone) {
            // The real store is not touched, so a scripted fault means that nothing of this scan
            // was written.
            return {fault, "scripted fault"};
        }
        return real_->WriteScan(write);
    }
    StoreStatus Prune(const std::string& site, Seconds before, int most) override {
        return real_->Prune(site, before, most);
    }
    StoreStatus Hosts(const SiteScope& site, std::vector<HostRecord>& hosts) override {
        return real_->Hosts(site, hosts);
    }
    StoreStatus ChangesSince(Seconds since, const SiteScope& site,
                             std::vector<ChangeRecord>& changes) override {
        return real_->ChangesSince(since, site, changes);
    }
    StoreStatus ChangesAfter(std::int64_t after, const SiteScope& site,
                             std::vector<ChangeRecord>& changes, std::int64_t& lastId) override {
        return real_->ChangesAfter(after, site, changes, lastId);
    }
    StoreStatus LastChangeId(std::int64_t& id) override { return real_->LastChangeId(id); }
    StoreStatus AwaitChanges(std::chrono::milliseconds most, bool& told) override {
        return real_->AwaitChanges(most, told);
    }
    StoreStatus Scans(Seconds since, const SiteScope& site,
                      std::vector<ScanSummary>& scans) override {
        return real_->Scans(since, site, scans);
    }
    StoreStatus HistoryOfMac(const std::string& mac, const SiteScope& site,
                             HostHistory& history) override {
        return real_->HistoryOfMac(mac, site, history);
    }
    StoreStatus HistoryOfAddress(const std::string& ip, const SiteScope& site,
                                 HostHistory& history) override {
        return real_->HistoryOfAddress(ip, site, history);
    }
    StoreStatus SummaryOfSite(const std::string& site, Seconds since, Seconds until,
                              Seconds freshSince, SiteSummary& summary) override {
        return real_->SummaryOfSite(site, since, until, freshSince, summary);
    }

  private:
    std::unique_ptr<InventoryStore> real_;
    Script& script_;
};

// Opens real SQLite stores and wraps each in a ScriptedStore on the same script, so a queue of
// faults goes on across a reopening.
class ScriptedOpener : public StoreOpener {
  public:
    ScriptedOpener(const std::string& path, Script& script) : real_(path), script_(script) {}
    std::unique_ptr<InventoryStore> Open(StoreStatus& status) override {
        {
            std::unique_lock lock(script_.mutex);
            // A held open blocks the thread that asked for the store, before the queue of faults
            // is looked at.
            script_.changed.wait(lock, [&] { return !script_.holdOpen; });
            if (!script_.openFaults.empty()) {
                // A null store together with a status is how an opener reports failure; one entry
                // is used up per try.
                status = {script_.openFaults.front(), "scripted fault"};
                script_.openFaults.pop_front();
                return nullptr;
            }
        }
        auto store = real_.Open(status);
        return store ? std::make_unique<ScriptedStore>(std::move(store), script_) : nullptr;
    }
    std::optional<std::string> SetAsideDamaged(std::string& error) override {
        ++setAside;
        return real_.SetAsideDamaged(error);
    }
    // Answers without looking at the file, so a recorder under this opener is not told that its
    // database was replaced. The tests that take the file away use SqliteStoreOpener itself.
    Check CheckStore(const InventoryStore&) const override { return Check::kCurrent; }
    // A fixed name keeps the folder's path out of the expected log lines.
    std::string Name() const override { return "Nodulex.db"; }

    // How often the recorder asked for a damaged database to be moved; the test reads it after
    // WaitIdle().
    int setAside = 0;

  private:
    SqliteStoreOpener real_;
    Script& script_;
};

// A database server that goes away and comes back, as a network store sees it. It keeps what
// was written and the calls made to it, and takes a scan sent again that it has already (same
// start) as written, as the real stores do.
struct Server {
    struct Stored {
        Seconds started = 0;
        std::vector<std::string> changes;  // "kind identity"
        std::size_t hosts = 0;             // host states the write carried
    };

    std::mutex mutex;
    std::condition_variable changed;
    bool up = true;
    bool holdOpen = false;  // connecting hangs until released
    // Counted on entry, before the hold, so that a test can wait until the writer hangs in Open().
    int opensEntered = 0;
    int committedButLost = 0;  // the next writes commit, but their answer never arrives
    bool full = false;         // connected, but every write is refused
    std::vector<std::string> calls;
    std::vector<Stored> scans;
    SiteState state;
    // Raised once per outage. A connection remembers the count it was made at and is dead as soon
    // as the count moves on.
    int outages = 0;  // its connections end when it goes away

    void Set(bool isUp) {
        std::lock_guard lock(mutex);
        // Counts the step from up to down and nothing else: setting false twice is one outage, and
        // coming back leaves the count as it is, so old connections stay dead.
        outages += up && !isUp ? 1 : 0;
        up = isUp;
    }
    void Hold(bool hold) {
        std::lock_guard lock(mutex);
        holdOpen = hold;
        changed.notify_all();
    }
    std::vector<std::string> Calls() {
        // Returns a copy, so that the caller can look at it while the writer thread adds more
        // calls.
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<Seconds> Starts() {
        std::lock_guard lock(mutex);
        std::vector<Seconds> starts;
        for (const Stored& s : scans) {
            starts.push_back(s.started);
        }
        return starts;
    }
};

constexpr char kServerName[] = "inventory@db.test";

StoreStatus Unreachable() {
    return {StoreFault::kUnreachable, "no answer from db.test"};
}

// A connection to the server, made by ServerOpener under the server's lock.
class ServerStore : public InventoryStore {
  public:
    // Reads the count without locking: Open() holds the mutex already, and a std::mutex must not
    // be locked twice by one thread.
    explicit ServerStore(Server& server) : server_(server), outages_(server.outages) {}
    StoreStatus LoadSite(const std::string&, SiteState& state) override {
        std::lock_guard lock(server_.mutex);
        // The call is noted before the connection is tested, so failed tries show in the list as
        // well.
        server_.calls.push_back("load");
        if (!Connected()) {
            return Unreachable();
        }
        // The site's name is ignored: the server keeps one state, whatever site is asked for.
        state = server_.state;
        return StoreStatus::Ok();
    }
    StoreStatus WriteScan(const ScanWrite& write) override {
        std::lock_guard lock(server_.mutex);
        // For example "write 300" for a scan begun 300 seconds after kStart, and "write 300 again"
        // when the recorder marks it as sent before. The tests compare these texts to see the
        // order of delivery and the marks.
        server_.calls.push_back("write " + std::to_string(write.scan.started - kStart) +
                                (write.redelivery ? " again" : ""));
        if (!Connected()) {
            return Unreachable();
        }
        // A refusal by a server that answers: nothing is stored and the connection stays good,
        // unlike the case above.
        if (server_.full) {
            return {StoreFault::kFull, "no room left on db.test"};
        }
        for (const Server::Stored& s : server_.scans) {
            // A write is compared with what is there only if it is marked as a redelivery. Two
            // fresh scans with the same start are both kept; a redelivery whose start is found is
            // answered with success, without storing it or its hosts a second time.
            if (write.redelivery && s.started == write.scan.started) {
                return StoreStatus::Ok();  // it is there already
            }
        }
        Server::Stored stored{write.scan.started, {}, write.hosts.size()};
        for (const Change& c : write.changes) {
            stored.changes.push_back(std::string(ChangeKindName(c.kind)) + " " + c.identity);
        }
        server_.scans.push_back(stored);
        // Merged host by host: a write that carries a part of the hosts leaves the others as they
        // were, and the next LoadSite() reads the result.
        for (const HostState& h : write.hosts) {
            server_.state.hosts[h.identity] = h;
        }
        for (const auto& [ip, address] : write.addresses) {
            server_.state.addresses[ip] = address;
        }
        // Reached after everything has been stored, so the recorder gets a failure for a scan the
        // server has. The third value sets this case apart; Unreachable() leaves it at its
        // default.
        if (server_.committedButLost > 0) {
            --server_.committedButLost;
            return {StoreFault::kUnreachable, "the connection broke before the answer", true};
        }
        return StoreStatus::Ok();
    }
    // Adds nothing to `calls`, so the expected call lists do not depend on when retention runs.
    // The readers below leave their results untouched, as the tests look at the server's own
    // fields.
    StoreStatus Prune(const std::string&, Seconds, int) override { return StoreStatus::Ok(); }
    StoreStatus Hosts(const SiteScope&, std::vector<HostRecord>&) override { return {}; }
    StoreStatus ChangesSince(Seconds, const SiteScope&, std::vector<ChangeRecord>&) override {
        return {};
    }
    StoreStatus ChangesAfter(std::int64_t, const SiteScope&, std::vector<ChangeRecord>&,
                             std::int64_t&) override {
        return {};
    }
    StoreStatus LastChangeId(std::int64_t&) override { return {}; }
    StoreStatus AwaitChanges(std::chrono::milliseconds, bool&) override { return {}; }
    StoreStatus Scans(Seconds, const SiteScope&, std::vector<ScanSummary>&) override { return {}; }
    StoreStatus HistoryOfMac(const std::string&, const SiteScope&, HostHistory&) override {
        return {};
    }
    StoreStatus HistoryOfAddress(const std::string&, const SiteScope&, HostHistory&) override {
        return {};
    }
    StoreStatus SummaryOfSite(const std::string&, Seconds, Seconds, Seconds,
                              SiteSummary&) override {
        return {};
    }

  private:
    // Both parts are needed. After one outage the server is up again with `outages` at 1, but a
    // store made at 0 still answers Unreachable(), and the recorder has to open a new one.
    bool Connected() const { return server_.up && server_.outages == outages_; }

    Server& server_;
    const int outages_;
};

class ServerOpener : public StoreOpener {
  public:
    explicit ServerOpener(Server& server) : server_(server) {}
    // Notes the try, then waits, then looks at `up`, so a test can hold the writer here and decide
    // meanwhile what it will find. wait() gives the mutex up, so the test can go on using the
    // server.
    std::unique_ptr<InventoryStore> Open(StoreStatus& status) override {
        std::unique_lock lock(server_.mutex);
        server_.calls.push_back("open");
        ++server_.opensEntered;
        server_.changed.notify_all();
        server_.changed.wait(lock, [&] { return !server_.holdOpen; });
        if (!server_.up) {
            status = Unreachable();
            return nullptr;
        }
        // Made while the lock is held, so that no outage can fall between the test of `up` and the
        // count the store remembers.
        return std::make_unique<ServerStore>(server_);
    }
    std::optional<std::string> SetAsideDamaged(std::string& error) override {
        error = "a server is never set aside";
        return std::nullopt;
    }
    Check CheckStore(const InventoryStore&) const override { return Check::kCurrent; }
    std::string Name() const override { return kServerName; }

  private:
    Server& server_;
};

class RecorderTest : public testing::HistoryFolder {
  protected:
    RecorderSettings Settings() const {
        RecorderSettings s;
        s.site = "lab";
        // A host is gone at its second missed scan: one seen at 600 and missing at 900 and 1200 is
        // gone with the scan at 1200, while the scan at 900 reports nothing of it.
        s.goneAfter = 2;
        s.spoolPath = File(kSpoolFileName);
        s.retryInterval = std::chrono::hours(1);  // tests retry when they ask to
        return s;
    }
    std::string Spool() const { return File(kSpoolFileName); }
    // Numbers the rows from 0 and ends the scan three seconds after its start. The list of areas
    // is left empty; a test that needs areas sets them afterwards.
    static ScanRecord Scan(Seconds started, std::vector<ScanRow> rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].rowNumber = static_cast<int>(i);
        }
        return {"lab", started, started + 3, "Network(s) - 10.0.0.0", std::move(rows), {}, false};
    }
    static std::vector<std::string> Kinds(const std::vector<Change>& changes) {
        std::vector<std::string> kinds;
        for (const Change& c : changes) {
            kinds.push_back(std::string(ChangeKindName(c.kind)) + " " + c.identity);
        }
        return kinds;
    }
    // The history log's lines without their times.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Read(kHistoryLogName));
        for (std::string line; std::getline(in, line);) {
            // The first 20 characters are the time and the space behind it. A line no longer than
            // that is kept whole, so it would show up in a comparison instead of being cut to
            // nothing.
            lines.push_back(line.size() > 20 ? line.substr(20) : line);
        }
        return lines;
    }
    // Reads the database through a connection of its own, independent of the recorder.
    // std::nullopt names no particular site, and a host marked gone gets " gone" behind its
    // identity. If the store does not open, the expectation fails and the list is empty.
    std::vector<std::string> StoredHosts() {
        auto store = OpenStore(SqliteInventoryStore::Access::kReadOnly);
        std::vector<HostRecord> hosts;
        EXPECT_TRUE(store && store->Hosts(std::nullopt, hosts).ok());
        std::vector<std::string> keys;
        for (const HostRecord& h : hosts) {
            keys.push_back(h.host.identity + (h.host.gone ? " gone" : ""));
        }
        return keys;
    }
};

TEST_F(RecorderTest, WritesEveryScanAndAStartAgainGoesOnFromTheStoredHosts) {
    SqliteStoreOpener opener(File(kDefaultDatabase));
    HistoryLog log(File(kHistoryLogName));
    std::vector<std::vector<std::string>> alerted;
    const AfterScan after = [&](const ScanRecord&, const std::vector<Change>& changes) {
        alerted.push_back(Kinds(changes));
    };
    {
        InventoryRecorder recorder(Settings(), opener, log, after);
        recorder.Start();
        for (const auto& rows : {std::vector{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
                                 std::vector{Row("10.0.0.1", kA), Row("10.0.0.2", kB)}}) {
            // Static, so the time goes on from one pass of the loop to the next: the scans start
            // at 300 and 600.
            static Seconds at = kStart;
            auto ticket = recorder.Derive(Scan(at += 300, rows));
            // Changes that are there at once mean that Derive() worked them out before it
            // returned, from a state already loaded.
            ASSERT_NE(ticket.changes(), nullptr);
            recorder.Submit(std::move(ticket));
        }
        ASSERT_TRUE(recorder.WaitIdle(kWait));
    }
    // A second recorder on the same file, as after a restart. It knows kA and kB from the stored
    // hosts; had it started empty, the next scan would report kA as new too.
    InventoryRecorder again(Settings(), opener, log, after);
    again.Start();
    auto ticket = again.Derive(Scan(kStart + 1000, {Row("10.0.0.1", kA), Row("10.0.0.3", kC)}));
    ASSERT_NE(ticket.changes(), nullptr);
    EXPECT_EQ(Kinds(*ticket.changes()), std::vector<std::string>{"new 0050-5600-000c"});
    again.Submit(std::move(ticket));
    // kB is missing for the second time here, at 1300 after 1000, so with goneAfter at 2 this scan
    // reports it gone.
    again.Submit(again.Derive(Scan(kStart + 1300, {Row("10.0.0.1", kA), Row("10.0.0.3", kC)})));
    ASSERT_TRUE(again.WaitIdle(kWait));

    // The scan without changes is stored like the others, which makes four, while the alerts
    // checked below number three.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "4");
    EXPECT_EQ(StoredHosts(),
              (std::vector<std::string>{kA, std::string(kB) + " gone", std::string(kC)}));
    // The program ran for the scans with changes only.
    EXPECT_EQ(alerted,
              (std::vector<std::vector<std::string>>{{"new 0050-5600-000a", "new 0050-5600-000b"},
                                                     {"new 0050-5600-000c"},
                                                     {"gone 0050-5600-000b"}}));
    EXPECT_EQ(Read(kHistoryLogName), "") << "nothing went wrong";
}

TEST_F(RecorderTest, AFaultIsToldOnceAndTheSpooledScansAreWrittenOnceItPasses) {
    Script script;
    // Each new scan tries the oldest spooled one first.
    script.writeFaults = {StoreFault::kNone, StoreFault::kBusy, StoreFault::kBusy,
                          StoreFault::kFull};
    ScriptedOpener opener(File(kDefaultDatabase), script);
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    const std::vector<std::vector<ScanRow>> scans = {
        {Row("10.0.0.1", kA)},
        {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},  // spooled
        {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},  // spooled behind it
        {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},  // spooled: another fault
        {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
    };
    Seconds at = kStart;
    std::vector<std::size_t> spooled;
    for (const auto& rows : scans) {
        recorder.Submit(recorder.Derive(Scan(at += 300, rows)));
        ASSERT_TRUE(recorder.WaitIdle(kWait));
        spooled.push_back(recorder.Spooled());
    }
    // Step by step: the first scan is written; the second meets kBusy; the third and the fourth
    // make the writer try the second again and meet kBusy and kFull; the fifth finds no fault
    // left, so the three waiting scans and then the fifth are written.
    EXPECT_EQ(spooled, (std::vector<std::size_t>{0, 1, 2, 3, 0}));
    const std::string spooling =
        "; the scans are spooled to " + Spool() + " until it can be written";
    // The second kBusy adds no line, as it is the fault already told. kFull is another one and is
    // told, though the scripted message makes both lines read alike.
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"Nodulex.db: could not write: scripted fault" + spooling,
                                        "Nodulex.db: could not write: scripted fault" + spooling,
                                        "Nodulex.db is written again; 3 spooled scans delivered"}));
    // Ordered by id, the order in which the rows were added, so it shows that the spooled scans
    // went in before the newer one.
    EXPECT_EQ(Sql("SELECT group_concat(started - " + std::to_string(kStart) +
                  ", ' ') FROM (SELECT started FROM scans ORDER BY id)"),
              "300 600 900 1200 1500");
    EXPECT_EQ(Sql("SELECT group_concat((s.started - " + std::to_string(kStart) +
                  ") || ' ' || "
                  "c.kind || ' ' || c.host_key, ', ') FROM changes c JOIN scans s ON s.id = "
                  "c.scan_id"),
              "300 new " + std::string(kA) + ", 600 new " + kB);
    EXPECT_EQ(StoredHosts(), (std::vector<std::string>{kA, kB}));
    // The arrival keeps the time of the scan that saw it, 600, though that scan was written later.
    EXPECT_EQ(Sql("SELECT first_seen FROM hosts WHERE host_key = '" + std::string(kB) + "'"),
              std::to_string(kStart + 600));
    EXPECT_FALSE(std::filesystem::exists(Spool())) << "an empty spool leaves no file";
}

// The watch's records go the scans' way through faults and the spool: in order, once each, their
// changes told once; a quiet one adds no record, only its hosts' times, and misses no host.
TEST_F(RecorderTest, WatchRecordsAreSpooledAndDeliveredInOrderOnceAndQuietOnesAddNoRecord) {
    Script script;
    // The first record is written. The one at 310 meets kBusy and is spooled; the one at 311 makes
    // the writer try the spool again and uses up the second kBusy, so the one at 312 finds the
    // store free.
    script.writeFaults = {StoreFault::kNone, StoreFault::kBusy, StoreFault::kBusy};
    ScriptedOpener opener(File(kDefaultDatabase), script);
    HistoryLog log(File(kHistoryLogName));
    std::vector<std::string> alerted;
    InventoryRecorder recorder(
        Settings(), opener, log, [&](const ScanRecord& record, const std::vector<Change>& c) {
            for (const std::string& kind : Kinds(c)) {
                alerted.push_back((record.watch ? "watch: " : "scan: ") + kind);
            }
        });
    recorder.Start();
    const auto watch = [](Seconds at, std::vector<ScanRow> rows) {
        return WatchRecord(kStart + at, std::move(rows));
    };
    const std::vector<ScanRecord> records = {
        Scan(kStart + 300, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)}),
        // Spooled: the store is busy.
        watch(310, {testing::Said("10.0.0.3", kC, "phone-anna", "android-dhcp-14"),
                    testing::Said("", kA, "pc-a")}),
        // Quiet: folded into the next write, not spooled; a row without a MAC names no one, and
        // an ARP probe's 0.0.0.0 is no address.
        watch(311, {testing::Said("10.0.0.1", kA), testing::Said("10.0.0.9", ""),
                    testing::Said("0.0.0.0", kA)}),
        watch(312, {testing::Said("10.0.0.1", kA)}),  // delivers the spool, then itself
        Scan(kStart + 600, {Row("10.0.0.1", kA)}),
    };
    std::vector<std::size_t> spooled;
    for (const ScanRecord& record : records) {
        recorder.Submit(recorder.Derive(record));
        ASSERT_TRUE(recorder.WaitIdle(kWait));
        spooled.push_back(recorder.Spooled());
    }
    EXPECT_EQ(spooled, (std::vector<std::size_t>{0, 1, 1, 0, 0}));
    // Five records but three rows: those at 311 and 312 brought no news and leave no row of their
    // own.
    EXPECT_EQ(Sql("SELECT group_concat(kind || ' ' || (started - " + std::to_string(kStart) +
                  "), ', ') FROM (SELECT kind, started FROM scans ORDER BY id)"),
              "sweep 300, watch 310, sweep 600");
    EXPECT_EQ(alerted, (std::vector<std::string>{"scan: new " + std::string(kA),
                                                 "scan: new " + std::string(kB),
                                                 "watch: new " + std::string(kC)}));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM changes"), "3");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM hosts"), "3");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM sightings WHERE ip = '0.0.0.0'"), "0");
    // kC was heard at 310 and not found by the scan at 600, which is its one miss; the watch
    // records in between count none.
    EXPECT_EQ(Sql("SELECT dhcp_name || ' ' || vendor_class || ' ' || missed_scans FROM hosts "
                  "WHERE host_key = '" +
                  std::string(kC) + "'"),
              "phone-anna android-dhcp-14 1");
    // The name came with the watch record at 310, which gave no address for kA. It stays when the
    // scan at 600 finds the host without a name, and that scan sets the time.
    EXPECT_EQ(Sql("SELECT dhcp_name || ' ' || (last_seen - " + std::to_string(kStart) +
                  ") FROM hosts WHERE host_key = '" + std::string(kA) + "'"),
              "pc-a 600");
    EXPECT_EQ(Sql("SELECT missed_scans FROM hosts WHERE host_key = '" + std::string(kB) + "'"), "1")
        << "the watch missed it at no record: only the scan at 600 did";
    EXPECT_EQ(Sql("SELECT times_seen || ' ' || heard FROM sightings WHERE ip = '10.0.0.1'"), "2 1")
        << "the folded record's hearing is not counted, the one written is";
}

// What multicast DNS, DNS-SD and the IPv6 neighbours told goes through the spool whole, is kept
// over scans that find nothing and is there after a start again; another mDNS name is told.
TEST_F(RecorderTest, WhatMdnsToldGoesThroughTheSpoolAndIsKeptOverScansAndAStartAgain) {
    Script script;
    // The first scan is written, the second is spooled, and the third finds no fault left, so both
    // go in.
    script.writeFaults = {StoreFault::kNone, StoreFault::kBusy};
    ScriptedOpener opener(File(kDefaultDatabase), script);
    HistoryLog log(File(kHistoryLogName));
    std::vector<std::string> told;
    const AfterScan after = [&](const ScanRecord&, const std::vector<Change>& changes) {
        for (const Change& c : changes) {
            told.push_back(std::string(ChangeKindName(c.kind)) + " " + c.oldMdnsName + " -> " +
                           c.mdnsName);
        }
    };
    // The MAC is the same in each scan, so the differences come from the address and the discovery
    // alone.
    const auto found = [](const char* ip, Discovery discovery) {
        ScanRow row = Row(ip, kA);
        row.discovery = std::move(discovery);
        return row;
    };
    const Discovery printer{"printer-2f.local",
                            {{"_ipp._tcp", "Printer 2F"}},
                            "printer",
                            {"fe80::250:56ff:fe00:a", "fd00::a"}};
    {
        InventoryRecorder recorder(Settings(), opener, log, after);
        recorder.Start();
        std::vector<std::size_t> spooled;
        for (const ScanRecord& record :
             {Scan(kStart + 300, {found("10.0.0.1", printer)}),
              Scan(kStart + 600, {found("10.0.0.1", {})}),  // spooled: the store is busy
              Scan(kStart + 900, {found("10.0.0.1", {"printer-3f.local", {}, "", {}})})}) {
            recorder.Submit(recorder.Derive(record));
            ASSERT_TRUE(recorder.WaitIdle(kWait));
            spooled.push_back(recorder.Spooled());
        }
        EXPECT_EQ(spooled, (std::vector<std::size_t>{0, 1, 0}));
    }
    // The scan at 600 found no name and tells nothing. The name from 300 is kept in the state, so
    // the third scan is compared with printer-2f.local rather than with an empty name.
    EXPECT_EQ(told, (std::vector<std::string>{"new  -> printer-2f.local",
                                              "renamed printer-2f.local -> printer-3f.local"}));
    // These rows hold what each scan found itself, so the second one is bare: no name, the space
    // put in by the query, no kind.
    EXPECT_EQ(Sql("SELECT group_concat(mdns_name || ' ' || device_kind, ', ') FROM (SELECT "
                  "mdns_name, device_kind FROM scan_row_details ORDER BY started)"),
              "printer-2f.local printer,  , printer-3f.local ");
    // The host's row holds what was gathered. The third scan brought a name without services, kind
    // or IPv6 addresses, and those of the first scan remain beside the new name.
    EXPECT_EQ(Sql("SELECT mdns_name || '|' || services || '|' || device_kind || '|' || ipv6 FROM "
                  "hosts"),
              "printer-3f.local|_ipp._tcp Printer 2F|printer|fe80::250:56ff:fe00:a fd00::a");

    // Started again: at another address without them, the host keeps only its IPv6 addresses.
    SqliteStoreOpener again(File(kDefaultDatabase));
    InventoryRecorder restarted(Settings(), again, log, after);
    restarted.Start();
    restarted.Submit(restarted.Derive(Scan(kStart + 1200, {found("10.0.0.7", {})})));
    ASSERT_TRUE(restarted.WaitIdle(kWait));
    EXPECT_EQ(Sql("SELECT mdns_name || '|' || services || '|' || device_kind || '|' || ipv6 FROM "
                  "hosts"),
              "|||fe80::250:56ff:fe00:a fd00::a");
}

// A stuck store: the scan thread hands each scan over and goes on. The oldest waiting scans go
// to the spool and are all written in order once the store moves; with a spool that cannot be
// used (a link planted at its name), they give way, and the hosts table still catches up.
TEST_F(RecorderTest, AStuckStoreNeverHoldsUpTheScanThreadAndTheOldestScansAreSpooled) {
    struct Case {
        const char* name;
        bool plantLink;
        const char* scans;
        std::vector<std::string> log;
    };
    // queueLimit is 3 below. The first write hangs and seven scans follow; the queue keeps the
    // newest three, from 1500 on, so the four from 300 to 1200 have to leave it. With a spool they
    // are written later; without one they are lost, and the log counts 4.
    const std::vector<Case> cases = {
        {"spooled",
         false,
         "0 300 600 900 1200 1500 1800 2100",
         {"Nodulex.db takes long to write: the scans are spooled to " + Spool() + " meanwhile",
          "Nodulex.db: 5 spooled scans delivered"}},
        {"no spool",
         true,
         "0 1500 1800 2100",
         {Spool() + ": it is a symbolic link: left alone; the scans that cannot be written to "
                    "Nodulex.db are lost",
          "Nodulex.db: 4 scans were not recorded: the scans before them took too long to "
          "write"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {kDefaultDatabase, kHistoryLogName, kSpoolFileName}) {
            // Both cases use one folder, so what the first left behind is removed. SQLite keeps
            // -wal and -shm files beside a database, and they have to go together with it.
            std::remove(File(name).c_str());
        }
        for (const char* suffix : {"-wal", "-shm"}) {
            std::remove(File(std::string(kDefaultDatabase) + suffix).c_str());
        }
        if (c.plantLink) {
            // The link's target does not exist. Writing through the link would create it, which
            // the last check of the loop would notice.
            ASSERT_EQ(symlink(File("elsewhere").c_str(), Spool().c_str()), 0);
        }
        Script script;
        script.holdWrites = true;
        ScriptedOpener opener(File(kDefaultDatabase), script);
        HistoryLog log(File(kHistoryLogName));
        RecorderSettings settings = Settings();
        settings.queueLimit = 3;
        InventoryRecorder recorder(settings, opener, log);
        recorder.Start();
        recorder.Submit(recorder.Derive(Scan(kStart, {Row("10.0.0.1", kA)})));
        {
            // Waits until the writer is inside the first write. Without this, scans could be
            // queued before the first one is taken out, and the number that gives way would depend
            // on timing.
            std::unique_lock lock(script.mutex);
            ASSERT_TRUE(
                script.changed.wait_for(lock, kWait, [&] { return script.writesEntered == 1; }));
        }
        // Seven more scans while the first write hangs: each hands its scan over and returns.
        auto scans = std::async(std::launch::async, [&] {
            for (int i = 1; i <= 7; ++i) {
                const std::string ip = "10.0.0." + std::to_string(i + 1);
                const std::string mac = "0050-5600-00" + std::to_string(10 + i);
                recorder.Submit(recorder.Derive(
                    Scan(kStart + 300 * i, {Row("10.0.0.1", kA), Row(ip.c_str(), mac.c_str())})));
            }
        });
        // The scans run on a thread of their own, so a Submit() that blocks shows as a timeout
        // here, while the write is still held.
        ASSERT_EQ(scans.wait_for(kWait), std::future_status::ready) << "the scan thread waited";
        script.Release();
        ASSERT_TRUE(recorder.WaitIdle(kWait));
        EXPECT_EQ(Sql("SELECT group_concat(started - " + std::to_string(kStart) +
                      ", ' ') FROM (SELECT started FROM scans ORDER BY id)"),
                  c.scans);
        EXPECT_EQ(LogLines(), c.log);
        EXPECT_EQ(StoredHosts().size(), 8u) << "every host, from the scans lost as well";
        EXPECT_FALSE(std::filesystem::exists(File("elsewhere")));
    }
}

TEST_F(RecorderTest, ADamagedStoreIsSetAsideAndANewOneFilledFromTheHostsInMemory) {
    Script script;
    ScriptedOpener opener(File(kDefaultDatabase), script);
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    recorder.Submit(recorder.Derive(Scan(kStart, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)})));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    {
        std::lock_guard lock(script.mutex);
        // The writer thread is already running, so the script is changed under its lock.
        script.writeFaults = {StoreFault::kDamaged};
    }
    auto ticket = recorder.Derive(Scan(kStart + 300, {Row("10.0.0.1", kA)}));
    // kB is missing for the first time, one short of gone, so there is nothing to tell.
    EXPECT_TRUE(ticket.changes()->empty());
    recorder.Submit(std::move(ticket));
    ASSERT_TRUE(recorder.WaitIdle(kWait));

    EXPECT_EQ(opener.setAside, 1);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Nodulex.db is damaged (scripted fault): moved aside to " +
                                     File(kDefaultDatabase) + ".corrupt-"))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(", a new one is started")) << lines[0];
    // The new database holds the scan that found the old one damaged, and every host.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "1");
    // kB was not in the scan that went into the new database; it comes from the state the recorder
    // holds in memory.
    EXPECT_EQ(StoredHosts(), (std::vector<std::string>{kA, kB}));
    // kStart, not 300 seconds later: the host's first time came over although the scan that
    // recorded it went with the old file.
    EXPECT_EQ(Sql("SELECT first_seen FROM hosts WHERE host_key = '" + std::string(kA) + "'"),
              std::to_string(kStart));
}

TEST_F(RecorderTest, ADatabaseRemovedUnderTheWriterIsStartedAgainWithEveryHost) {
    // The real opener, because its check of the store is what this test needs; the scripted one
    // does not look.
    SqliteStoreOpener opener(File(kDefaultDatabase));
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    recorder.Submit(recorder.Derive(Scan(kStart, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)})));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    // On a POSIX system, removing an open file takes away its name while the open handle still
    // works. Writes could go on without an error into a file that nobody can open by its path, so
    // the recorder has to notice the missing name.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove(File(std::string(kDefaultDatabase) + suffix).c_str());
    }
    recorder.Submit(recorder.Derive(Scan(kStart + 300, {Row("10.0.0.1", kA)})));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(LogLines(), std::vector<std::string>{File(kDefaultDatabase) +
                                                   " was removed or replaced: it is opened again"});
    // The scan at kStart went with the removed file. Both hosts are there again, though the scan
    // that follows saw kA alone.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "1");
    EXPECT_EQ(StoredHosts(), (std::vector<std::string>{kA, kB}));
}

TEST_F(RecorderTest, AFileThatIsNoDatabaseIsSetAsideAtTheStart) {
    Write(kDefaultDatabase, "this is not a database, it only has its name\n");
    SqliteStoreOpener opener(File(kDefaultDatabase));
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    auto ticket = recorder.Derive(Scan(kStart, {Row("10.0.0.1", kA)}));
    // The file is set aside during the opening, so the first scan already finds a new, empty store
    // and gets its changes at once.
    ASSERT_NE(ticket.changes(), nullptr);
    EXPECT_EQ(Kinds(*ticket.changes()), std::vector<std::string>{"new 0050-5600-000a"});
    recorder.Submit(std::move(ticket));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(File(kDefaultDatabase) + " is damaged (")) << lines[0];
    // These are SQLite's own words for a file that does not have the database format.
    EXPECT_NE(lines[0].find("file is not a database"), std::string::npos) << lines[0];
    EXPECT_EQ(StoredHosts(), std::vector<std::string>{kA});
}

TEST_F(RecorderTest, AScanBeforeTheStoreIsOpenIsDerivedByTheWriterInItsTurn) {
    Script script;
    // Set before the recorder exists, so its first Open() hangs for certain.
    script.holdOpen = true;
    ScriptedOpener opener(File(kDefaultDatabase), script);
    HistoryLog log(File(kHistoryLogName));
    std::vector<std::vector<std::string>> alerted;
    InventoryRecorder recorder(Settings(), opener, log,
                               [&](const ScanRecord&, const std::vector<Change>& changes) {
                                   alerted.push_back(Kinds(changes));
                               });
    recorder.Start();
    // The first scan waits a little for the store, then goes on without its changes.
    auto first = recorder.Derive(Scan(kStart, {Row("10.0.0.1", kA)}));
    EXPECT_EQ(first.changes(), nullptr);
    recorder.Submit(std::move(first));
    // So does the next one while the first waits to be derived: the order is kept.
    auto second = recorder.Derive(Scan(kStart + 300, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)}));
    EXPECT_EQ(second.changes(), nullptr);
    recorder.Submit(std::move(second));
    // From here the writer can open the store, load the state and derive the two waiting scans in
    // the order they were submitted.
    script.Release();
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    // Nothing waits before this scan any more, so its changes are there at once again. kA is
    // missing for the first time, which is not yet a change.
    auto third = recorder.Derive(Scan(kStart + 600, {Row("10.0.0.2", kB)}));
    ASSERT_NE(third.changes(), nullptr);
    EXPECT_TRUE(third.changes()->empty());
    recorder.Submit(std::move(third));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    // Taken in the other order, or each against an empty state, the second scan would have told kA
    // as new as well.
    EXPECT_EQ(alerted, (std::vector<std::vector<std::string>>{{"new 0050-5600-000a"},
                                                              {"new 0050-5600-000b"}}));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "3");
}

// The recorder in front of a server that goes away and comes back.
class OutageTest : public RecorderTest {
  protected:
    void SetUp() override {
        // Comes first, because it makes the folder that File() needs. The log is held by pointer
        // so that it can be made after that.
        RecorderTest::SetUp();
        log_ = std::make_unique<HistoryLog>(File(kHistoryLogName));
    }
    std::unique_ptr<InventoryRecorder> Recorder(RecorderSettings settings) {
        // The recorder goes on using the fixture's opener, log and alert list, so it has to be
        // destroyed before the fixture; the tests hold it in a local variable.
        return std::make_unique<InventoryRecorder>(
            settings, opener_, *log_, [this](const ScanRecord& scan, const std::vector<Change>& c) {
                alerted_.push_back(std::to_string(scan.started - kStart) + ": " +
                                   ::testing::PrintToString(Kinds(c)));
            });
    }
    std::unique_ptr<InventoryRecorder> Recorder() { return Recorder(Settings()); }
    // A scan at kStart + `at` seconds.
    static void Record(InventoryRecorder& recorder, Seconds at, std::vector<ScanRow> rows) {
        // Waits until the writer has settled, so that one call is one finished step. While the
        // server is away, that means the scan has been spooled.
        recorder.Submit(recorder.Derive(Scan(kStart + at, std::move(rows))));
        ASSERT_TRUE(recorder.WaitIdle(kWait));
    }
    std::vector<std::vector<std::string>> StoredChanges() {
        std::lock_guard lock(server_.mutex);
        std::vector<std::vector<std::string>> changes;
        for (const Server::Stored& s : server_.scans) {
            changes.push_back(s.changes);
        }
        return changes;
    }
    // Whether `done` comes true within kWait.
    static bool Eventually(const std::function<bool()>& done) {
        // The steady clock is not moved by changes of the system's time. `done` is asked before
        // the deadline is looked at, so something already true returns at once.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The calls since the last look (the retention's are not counted).
    std::vector<std::string> NewCalls() {
        // Each look moves `seen_` to the end of the list. Calling this and dropping the result
        // therefore sets a new starting point, which the tests do just before the steps whose
        // calls they compare.
        const std::vector<std::string> calls = server_.Calls();
        std::vector<std::string> fresh(calls.begin() + static_cast<std::ptrdiff_t>(seen_),
                                       calls.end());
        seen_ = calls.size();
        return fresh;
    }

    Server server_;
    // Declared after `server_`, which it is built from: members are initialized in the order of
    // their declaration.
    ServerOpener opener_{server_};
    std::unique_ptr<HistoryLog> log_;
    std::vector<std::string> alerted_;
    std::size_t seen_ = 0;
};

const std::string kNewA = "new " + std::string(kA);
const std::string kNewB = "new " + std::string(kB);
const std::string kNewC = "new " + std::string(kC);
const std::string kGoneB = "gone " + std::string(kB);

TEST_F(OutageTest, TheScansOfAnOutageAreDeliveredInOrderWithTheirChangesOnceTheServerIsBack) {
    auto recorder = Recorder();
    recorder->Start();
    Record(*recorder, 0, {Row("10.0.0.1", kA)});
    server_.Set(false);
    Record(*recorder, 300, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    Record(*recorder, 600, {Row("10.0.0.1", kA), Row("10.0.0.2", kB), Row("10.0.0.3", kC)});
    Record(*recorder, 900, {Row("10.0.0.1", kA), Row("10.0.0.3", kC)});
    EXPECT_EQ(recorder->Spooled(), 3u);
    // The server has the scan from before the outage and nothing since.
    EXPECT_EQ(server_.Starts(), std::vector<Seconds>{kStart});
    server_.Set(true);
    // The settings put an hour between the writer's own tries, so the test asks for one.
    recorder->RetryNow();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    EXPECT_EQ(recorder->Spooled(), 0u);
    // kB was last in the scan at 600. It is missing at 900 and again here, so this scan reports it
    // gone: the misses went on being counted through the outage.
    Record(*recorder, 1200, {Row("10.0.0.1", kA), Row("10.0.0.3", kC)});

    EXPECT_EQ(server_.Starts(), (std::vector<Seconds>{kStart, kStart + 300, kStart + 600,
                                                      kStart + 900, kStart + 1200}));
    // Each scan arrives with the changes derived when it was made. The one at 900 has none and is
    // delivered all the same.
    EXPECT_EQ(StoredChanges(),
              (std::vector<std::vector<std::string>>{{kNewA}, {kNewB}, {kNewC}, {}, {kGoneB}}));
    // The program heard of each scan's changes once, as they were found.
    EXPECT_EQ(alerted_, (std::vector<std::string>{
                            "0: { \"" + kNewA + "\" }", "300: { \"" + kNewB + "\" }",
                            "600: { \"" + kNewC + "\" }", "1200: { \"" + kGoneB + "\" }"}));
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  std::string(kServerName) +
                      ": could not write: no answer from db.test; the scans are "
                      "spooled to " +
                      Spool() + " until it can be written",
                  std::string(kServerName) + " is written again; 3 spooled scans delivered"}));
}

// A long outage while the watch hears the same hosts every second: only the records with news
// wait in the spool; the others are folded into the first write once the server is back.
TEST_F(OutageTest, QuietWatchRecordsOfAnOutageAreFoldedIntoTheNextWriteNotSpooled) {
    auto recorder = Recorder();
    recorder->Start();
    Record(*recorder, 0, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    server_.Set(false);
    const auto heard = [&](Seconds at, std::vector<ScanRow> rows) {
        recorder->Submit(recorder->Derive(WatchRecord(kStart + at, std::move(rows))));
        ASSERT_TRUE(recorder->WaitIdle(kWait));
    };
    // Twenty records repeat a known host and one, at 10, brings kC. Of these 21, the one with news
    // is spooled.
    for (Seconds at = 1; at <= 20; ++at) {
        heard(at, {testing::Said("10.0.0.1", kA)});
        if (at == 10) {
            heard(at, {testing::Said("10.0.0.3", kC)});
        }
    }
    EXPECT_EQ(recorder->Spooled(), 1u) << "the record of the new host alone";
    server_.Set(true);
    recorder->RetryNow();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    EXPECT_EQ(recorder->Spooled(), 0u);
    // Two writes reached the server, the scan from before the outage and the record with kC. kB,
    // which none of the watch records heard, is not reported gone.
    EXPECT_EQ(StoredChanges(), (std::vector<std::vector<std::string>>{{kNewA, kNewB}, {kNewC}}));
    // Declared after the recorder and so released before the recorder is destroyed, whose writer
    // may need the server's lock to finish.
    std::lock_guard lock(server_.mutex);
    EXPECT_EQ(server_.state.hosts.at(kA).lastSeen, kStart + 20) << "the folded times are written";
    EXPECT_EQ(server_.scans.back().hosts, 3u) << "with every host";
    EXPECT_EQ(alerted_.size(), 2u);
}

TEST_F(OutageTest, TheWriterTriesAgainOnItsOwnWhileScansAreSpooled) {
    RecorderSettings settings = Settings();
    // Short enough that many tries fit into kWait, where the other tests leave an hour between
    // two.
    settings.retryInterval = std::chrono::milliseconds(20);
    auto recorder = Recorder(settings);
    recorder->Start();
    server_.Set(false);
    Record(*recorder, 0, {Row("10.0.0.1", kA)});
    Record(*recorder, 300, {Row("10.0.0.1", kA)});
    ASSERT_EQ(recorder->Spooled(), 2u);
    // Moves `seen_` past the calls so far, so the next check counts tries made without a new scan
    // and without RetryNow().
    NewCalls();
    EXPECT_TRUE(Eventually([&] { return server_.Calls().size() >= seen_ + 3; }))
        << "tried again and again meanwhile";
    server_.Set(true);
    // No new scan comes: the spool is delivered all the same.
    EXPECT_TRUE(Eventually([&] { return recorder->Spooled() == 0; }));
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    EXPECT_EQ(server_.Starts(), (std::vector<Seconds>{kStart, kStart + 300}));
}

TEST_F(OutageTest, AWriteWhoseAnswerWasLostIsSentAgainAndNotDoubled) {
    auto recorder = Recorder();
    recorder->Start();
    server_.committedButLost = 1;
    Record(*recorder, 0, {Row("10.0.0.1", kA)});
    EXPECT_EQ(recorder->Spooled(), 1u) << "for all the writer knows, it was not written";
    recorder->RetryNow();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    Record(*recorder, 300, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    // The first "write 0" was stored and its answer lost. The recorder opens again without a load,
    // since it has the state in memory, and marks the scan as sent before; the server finds its
    // start and keeps one copy. The scan at 300 then uses the same connection.
    EXPECT_EQ(NewCalls(), (std::vector<std::string>{"open", "load", "write 0", "open",
                                                    "write 0 again", "write 300"}))
        << "a connection that broke is made anew";
    EXPECT_EQ(server_.Starts(), (std::vector<Seconds>{kStart, kStart + 300}));
    EXPECT_EQ(StoredChanges(), (std::vector<std::vector<std::string>>{{kNewA}, {kNewB}}));
    EXPECT_EQ(alerted_.size(), 2u) << "the program heard of the first scan once";
}

// A stop between a scan's commit and its leaving the spool: the next start sends it again as
// such, and the server keeps it once.
TEST_F(OutageTest, AScanWrittenJustBeforeAStopIsNotDoubledAtTheNextStart) {
    {
        auto recorder = Recorder();
        recorder->Start();
        Record(*recorder, 0, {Row("10.0.0.1", kA)});
        server_.Set(false);
        // This scan is tried and fails, and the one at 600 waits behind it untried. The end of the
        // block destroys the recorder, which is the stop.
        Record(*recorder, 300, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
        Record(*recorder, 600, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    }
    server_.Set(true);
    {
        // Written by a delivery that the stop cut short before the spool was told.
        std::lock_guard lock(server_.mutex);
        // The server now has the scan at 300 while the spool file still holds it, as after a
        // commit that the recorder did not live to note.
        server_.scans.push_back({kStart + 300, {kNewB}, 2});
    }
    NewCalls();
    auto recorder = Recorder();
    recorder->Start();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    EXPECT_EQ(NewCalls(),
              (std::vector<std::string>{"open", "write 300 again", "write 600", "load"}))
        << "the oldest may have been written before the stop; the other was never tried";
    EXPECT_EQ(server_.Starts(), (std::vector<Seconds>{kStart, kStart + 300, kStart + 600}));
}

TEST_F(OutageTest, TwoScansAlikeInOneSecondAreBothRecorded) {
    auto recorder = Recorder();
    recorder->Start();
    Record(*recorder, 0, {Row("10.0.0.1", kA)});
    // The start and the rows are the same, but the write is not marked as a redelivery, so the
    // server stores it too.
    Record(*recorder, 0, {Row("10.0.0.1", kA)});
    server_.Set(false);
    recorder->Submit(recorder->Derive(Scan(kStart + 300, {Row("10.0.0.1", kA)})));
    recorder->Submit(recorder->Derive(Scan(kStart + 300, {Row("10.0.0.1", kA)})));
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    server_.Set(true);
    recorder->RetryNow();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    // The first scan at 300 may go out marked as sent before: the server has none with that start
    // and stores it. The second has to go out unmarked, or it would be taken for the first.
    EXPECT_EQ(server_.Starts(), (std::vector<Seconds>{kStart, kStart, kStart + 300, kStart + 300}));

    // Refused by a server that answers, each was tried and is certainly not there: neither is
    // taken for the other when they are sent again.
    server_.full = true;
    Record(*recorder, 600, {Row("10.0.0.1", kA)});
    recorder->RetryNow();
    Record(*recorder, 600, {Row("10.0.0.1", kA)});
    EXPECT_EQ(recorder->Spooled(), 2u);
    server_.full = false;
    recorder->RetryNow();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    // Had the second scan been marked as sent before, it would have matched the start of the
    // first, and one of the two at 600 would be missing here.
    EXPECT_EQ(server_.Starts(), (std::vector<Seconds>{kStart, kStart, kStart + 300, kStart + 300,
                                                      kStart + 600, kStart + 600}));
}

TEST_F(OutageTest, AFullSpoolDropsTheOldestSaysSoOnceAndTheHostsCatchUp) {
    RecorderSettings settings = Settings();
    // Five scans are spooled below. The fourth pushes out the one at 300 and the fifth the one at
    // 600, which leaves 900, 1200 and 1500.
    settings.spoolLimits.mostScans = 3;
    auto recorder = Recorder(settings);
    recorder->Start();
    Record(*recorder, 0, {Row("10.0.0.1", kA)});
    server_.Set(false);
    // B is seen in the two scans that give way only.
    Record(*recorder, 300, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    Record(*recorder, 600, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    for (Seconds at : {900, 1200, 1500}) {
        Record(*recorder, at, {Row("10.0.0.1", kA), Row("10.0.0.3", kC)});
    }
    EXPECT_EQ(recorder->Spooled(), 3u);
    server_.Set(true);
    recorder->RetryNow();
    ASSERT_TRUE(recorder->WaitIdle(kWait));

    EXPECT_EQ(server_.Starts(),
              (std::vector<Seconds>{kStart, kStart + 900, kStart + 1200, kStart + 1500}));
    const std::string name = kServerName;
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  name + ": could not write: no answer from db.test; the scans are spooled to " +
                      Spool() + " until it can be written",
                  Spool() + " is full (at most 3 scans and 256 MiB): the oldest spooled scans "
                            "are dropped",
                  name + " is written again; 3 spooled scans delivered; 2 older spooled scans "
                         "were dropped: the spool was full"}));
    // The first write after the drop carried every host, B's arrival among them.
    std::lock_guard lock(server_.mutex);
    EXPECT_EQ(server_.scans[1].hosts, 3u);
    ASSERT_EQ(server_.state.hosts.count(kB), 1u);
    // The scan at 300 was dropped, but the time it gave lives on in the host's state.
    EXPECT_EQ(server_.state.hosts[kB].firstSeen, kStart + 300);
    // Last seen at 600 and missed at 900 and 1200, kB is gone at 1200. The count reads 2 although
    // the scan at 1500 misses it too.
    EXPECT_EQ(server_.state.hosts[kB].missedScans, 2);
    EXPECT_TRUE(server_.state.hosts[kB].gone);
}

// A daemon stopped while the server is away keeps its scans; the next one delivers them before
// it reads the site's state, so that its own scans' changes follow from them.
TEST_F(OutageTest, AStartDeliversTheSpoolBeforeItReadsTheState) {
    {
        auto recorder = Recorder();
        recorder->Start();
        Record(*recorder, 0, {Row("10.0.0.1", kA)});
        server_.Set(false);
        Record(*recorder, 300, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
        // Stopped with a scan still queued.
        recorder->Submit(recorder->Derive(
            Scan(kStart + 600, {Row("10.0.0.1", kA), Row("10.0.0.2", kB), Row("10.0.0.3", kC)})));
    }
    // These are the scan at 300 and the one at 600 that was still queued: the stop leaves both in
    // the file instead of waiting for the server.
    EXPECT_EQ(LogLines().back(),
              std::string(kServerName) + ": 2 scans wait in " + Spool() + " for the next start");
    alerted_.clear();
    server_.Set(true);
    NewCalls();
    auto recorder = Recorder();
    recorder->Start();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    // The load comes last. Read earlier, the state would lack kB and kC, which reach the server
    // with the spooled scans.
    EXPECT_EQ(NewCalls(),
              (std::vector<std::string>{"open", "write 300 again", "write 600", "load"}));
    auto ticket = recorder->Derive(Scan(kStart + 900, {Row("10.0.0.3", kC)}));
    ASSERT_NE(ticket.changes(), nullptr);
    // With a state read too early, kC would be new here. kA and kB are missing for the first time,
    // one short of gone.
    EXPECT_TRUE(ticket.changes()->empty()) << "A and B are not gone yet";
    recorder->Submit(std::move(ticket));
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    EXPECT_EQ(StoredChanges(),
              (std::vector<std::vector<std::string>>{{kNewA}, {kNewB}, {kNewC}, {}}));
    EXPECT_EQ(alerted_, std::vector<std::string>{}) << "told before the stop";
}

// Away at the start as well: the new scans wait underived behind the old ones, and are derived
// once those are written and the state read.
TEST_F(OutageTest, AScanOfAStartWhileTheServerIsAwayIsDerivedAfterTheSpoolFromBefore) {
    {
        auto recorder = Recorder();
        recorder->Start();
        Record(*recorder, 0, {Row("10.0.0.1", kA)});
        server_.Set(false);
        Record(*recorder, 300, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    }
    alerted_.clear();
    NewCalls();
    auto recorder = Recorder();
    recorder->Start();
    auto ticket = recorder->Derive(Scan(kStart + 600, {Row("10.0.0.2", kB), Row("10.0.0.3", kC)}));
    // This recorder could not load a state from the server, so the changes cannot be known yet and
    // the scan goes on without them.
    EXPECT_EQ(ticket.changes(), nullptr);
    recorder->Submit(std::move(ticket));
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    EXPECT_EQ(recorder->Spooled(), 2u);
    server_.Set(true);
    NewCalls();
    recorder->RetryNow();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    // In the test before, the scan at 600 had been derived and went out before the load. Here it
    // has not, so the state is read between the two writes, when it holds kB from the scan at 300.
    EXPECT_EQ(NewCalls(),
              (std::vector<std::string>{"open", "write 300 again", "load", "write 600"}));
    EXPECT_EQ(StoredChanges(), (std::vector<std::vector<std::string>>{{kNewA}, {kNewB}, {kNewC}}));
    // Told now, when the scan is derived, and for this scan alone: the one at 300 was told by the
    // first recorder.
    EXPECT_EQ(alerted_, std::vector<std::string>{"600: { \"" + kNewC + "\" }"});
    // And the scans after it are derived on the scan thread again.
    auto next = recorder->Derive(Scan(kStart + 900, {Row("10.0.0.2", kB), Row("10.0.0.3", kC)}));
    // kA was missing at 600 and is missing again here, which makes two. The miss found while the
    // writer derived the scan at 600 is thus in the state used here.
    ASSERT_NE(next.changes(), nullptr);
    EXPECT_EQ(Kinds(*next.changes()), std::vector<std::string>{"gone " + std::string(kA)});
}

TEST_F(OutageTest, AStopWhileTheServerIsAwaySpoolsTheQueuedScansWithoutTryingEach) {
    {
        auto recorder = Recorder();
        recorder->Start();
        server_.Set(false);
        Record(*recorder, 0, {Row("10.0.0.1", kA)});
        NewCalls();
        // From here Open() hangs, so the scan at 300 keeps the writer busy while the next ones are
        // queued.
        server_.Hold(true);
        recorder->Submit(recorder->Derive(Scan(kStart + 300, {Row("10.0.0.1", kA)})));
        {
            // The writer tries the server again and hangs there, as on a cut network.
            std::unique_lock lock(server_.mutex);
            ASSERT_TRUE(
                server_.changed.wait_for(lock, kWait, [&] { return server_.opensEntered == 3; }));
        }
        for (Seconds at : {600, 900}) {
            recorder->Submit(recorder->Derive(Scan(kStart + at, {Row("10.0.0.1", kA)})));
        }
        // Destroyed on another thread, so that the test can lift the hold while the stop is under
        // way; on this thread the hold could not be lifted once the destructor had begun.
        auto stopping = std::async(std::launch::async, [&] { recorder.reset(); });
        // The server is still down, so the open that was hanging returns a failure and not a
        // connection.
        server_.Hold(false);
        ASSERT_EQ(stopping.wait_for(kWait), std::future_status::ready);
    }
    EXPECT_EQ(NewCalls(), std::vector<std::string>{"open"}) << "one try, then the spool";
    // The four are the scan at 0, spooled before the hold, and those at 300, 600 and 900.
    EXPECT_EQ(LogLines().back(),
              std::string(kServerName) + ": 4 scans wait in " + Spool() + " for the next start");
    server_.Set(true);
    auto recorder = Recorder();
    recorder->Start();
    ASSERT_TRUE(recorder->WaitIdle(kWait));
    EXPECT_EQ(server_.Starts(),
              (std::vector<Seconds>{kStart, kStart + 300, kStart + 600, kStart + 900}));
}

// The real SQLite store: its folder goes away under the daemon and comes back.
TEST_F(RecorderTest, AnSqliteDatabaseWhoseFolderWasGoneGetsTheSpooledScansWhenItIsBack) {
    ASSERT_EQ(mkdir(File("db").c_str(), 0700), 0);
    const std::string database = File("db/" + std::string(kDefaultDatabase));
    SqliteStoreOpener opener(database);
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    Seconds at = kStart;
    const auto record = [&](std::vector<ScanRow> rows) {
        recorder.Submit(recorder.Derive(Scan(at += 300, std::move(rows))));
        ASSERT_TRUE(recorder.WaitIdle(kWait));
    };
    record({Row("10.0.0.1", kA)});
    // Renaming the folder leaves an open file usable in its new place. What fails is looking the
    // database up by its path, and that is what the recorder goes by.
    ASSERT_EQ(rename(File("db").c_str(), File("db-away").c_str()), 0);
    record({Row("10.0.0.1", kA), Row("10.0.0.2", kB)});
    record({Row("10.0.0.1", kA), Row("10.0.0.2", kB), Row("10.0.0.3", kC)});
    EXPECT_EQ(recorder.Spooled(), 2u);
    ASSERT_EQ(rename(File("db-away").c_str(), File("db").c_str()), 0);
    // The folder is back, so this scan at 1200 first brings in those from 600 and 900. It misses
    // kB once; the next one, at 1500, makes it gone.
    record({Row("10.0.0.1", kA), Row("10.0.0.3", kC)});
    record({Row("10.0.0.1", kA), Row("10.0.0.3", kC)});
    EXPECT_EQ(recorder.Spooled(), 0u);

    // Relative to the test's folder, as Sql() puts that folder in front itself.
    const std::string db = "db/" + std::string(kDefaultDatabase);
    EXPECT_EQ(Sql("SELECT group_concat(started - " + std::to_string(kStart) +
                      ", ' ') FROM (SELECT started FROM scans ORDER BY id)",
                  db),
              "300 600 900 1200 1500");
    EXPECT_EQ(
        Sql("SELECT group_concat((s.started - " + std::to_string(kStart) +
                ") || ' ' || "
                "c.kind || ' ' || c.host_key, ', ') FROM (SELECT * FROM changes ORDER BY id) c "
                "JOIN scans s ON s.id = c.scan_id",
            db),
        "300 new " + std::string(kA) + ", 600 new " + kB + ", 900 new " + kC + ", 1500 gone " + kB);
    const std::vector<std::string> lines = LogLines();
    // The first scan without the folder gives two lines, one for the missing database and one for
    // the failed opening. The second meets the same fault and adds none; the delivery gives the
    // third.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], database + " was removed or replaced: it is opened again");
    EXPECT_TRUE(lines[1].starts_with(database + ": could not open: ")) << lines[1];
    EXPECT_TRUE(
        lines[1].ends_with("; the scans are spooled to " + Spool() + " until it can be written"))
        << lines[1];
    EXPECT_EQ(lines[2], database + " is written again; 2 spooled scans delivered");
}

// Scans under a clock that jumps 100 days ahead and then goes back two days before the newest:
// each such scan is marked and told once, retention never counts from the jump, last_seen never
// goes back, and the changes recorded under the clock set back are still "since a day ago".
TEST_F(RecorderTest, AClockThatSteppedIsMarkedAndToldAndNeitherPrunesNorMovesSightingsBack) {
    SqliteStoreOpener opener(File(kDefaultDatabase));
    HistoryLog log(File(kHistoryLogName));
    RecorderSettings settings = Settings();
    // Thirty days counted back from the scan that lies 100 days ahead would end 70 days ahead, and
    // the first two scans would be older than that. The test expects them to stay.
    settings.keepDays = 30;
    const Seconds now = static_cast<Seconds>(std::time(nullptr));
    const Seconds day = kSecondsPerDay;
    const std::vector<std::pair<Seconds, std::vector<ScanRow>>> scans = {
        {now - 3 * day, {Row("10.0.0.1", kA)}},
        {now - 2 * day, {Row("10.0.0.1", kA)}},
        {now + 100 * day, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)}},
        {now - 2 * day + 3600, {Row("10.0.0.1", kA), Row("10.0.0.2", kB), Row("10.0.0.3", kC)}},
        {now - 2 * day + 3900, {Row("10.0.0.1", kA), Row("10.0.0.2", kB), Row("10.0.0.3", kC)}},
    };
    {
        InventoryRecorder recorder(settings, opener, log);
        recorder.Start();
        for (const auto& [at, rows] : scans) {
            recorder.Submit(recorder.Derive(Scan(at, rows)));
            ASSERT_TRUE(recorder.WaitIdle(kWait));
        }
    }
    // The third scan jumps ahead and the fourth goes back, so both are marked. The fifth is also
    // earlier than the third but follows the fourth by 300 seconds and is not marked: a start is
    // judged by the scan before it, not by the newest.
    EXPECT_EQ(Sql("SELECT group_concat(clock_stepped, ' ') FROM (SELECT clock_stepped FROM scans "
                  "ORDER BY id)"),
              "0 0 1 1 0")
        << "nothing pruned, each step marked";
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "clock stepped: the scan of " + LocalTimeText(now + 100 * day) +
                            " starts more than a day after the last one (" +
                            LocalTimeText(now - 2 * day) +
                            "); no old scan is removed by it until the clock has kept steady for "
                            "a day");
    EXPECT_TRUE(lines[1].starts_with("clock stepped: the scan of " +
                                     LocalTimeText(now - 2 * day + 3600) + " starts before"));
    // kB was first seen under the jumped clock, 100 days ahead, and then by scans with earlier
    // starts. Were its last time taken from those, it would lie before the first.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM hosts WHERE last_seen < first_seen"), "0");
    EXPECT_EQ(Sql("SELECT last_seen FROM hosts WHERE host_key = '" + std::string(kA) + "'"),
              std::to_string(now + 100 * day));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM sightings WHERE last_seen < first_seen"), "0");
    auto store = OpenStore(SqliteInventoryStore::Access::kReadOnly);
    std::vector<ChangeRecord> changes;
    // kC was found by a scan that started almost two days ago by the clock set back, and is still
    // expected among the changes of the last day; kB came with the jump. kA, new three days ago,
    // is not in the list.
    ASSERT_TRUE(store->ChangesSince(now - day, std::nullopt, changes).ok());
    std::vector<std::string> kinds;
    for (const ChangeRecord& c : changes) {
        kinds.push_back(std::string(ChangeKindName(c.change.kind)) + " " + c.change.identity);
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{std::string("new ") + kB, std::string("new ") + kC}));
}

// An area that could not look, or found none of its many hosts, counts no misses over several
// scans, is told once when it starts and once when it looks again, and is stored with the scan.
TEST_F(RecorderTest, AnAreaThatCouldNotLookIsToldOnceAndItsHostsAreNeverGone) {
    SqliteStoreOpener opener(File(kDefaultDatabase));
    HistoryLog log(File(kHistoryLogName));
    std::vector<ScanRow> lan;
    // As many hosts as the constant says, which the texts expected below show to be 5.
    for (int i = 1; i <= kMinHostsForEmptySweep; ++i) {
        const std::string ip = "10.0.0." + std::to_string(i);
        const std::string mac = "0050-5600-001" + std::to_string(i);
        lan.push_back(Row(ip.c_str(), mac.c_str()));
    }
    const std::vector<SweptArea> looked = {{"eth1", "", {{0x0a000001, 0x0a0000fe}}}};
    const std::vector<SweptArea> noCarrier = {{"eth1", "no carrier", {{0x0a000001, 0x0a0000fe}}}};
    // Four scans in a row find nothing, the first two with an area that says it looked and the
    // next two with one that names its reason. With goneAfter at 2, counted misses would make the
    // hosts gone at the third scan.
    const std::vector<std::pair<std::vector<ScanRow>, std::vector<SweptArea>>> scans = {
        {lan, looked},   {{}, looked},  {{}, looked},  {{}, noCarrier},
        {{}, noCarrier}, {lan, looked}, {lan, looked},
    };
    std::vector<std::vector<std::string>> changes;
    {
        InventoryRecorder recorder(Settings(), opener, log);
        recorder.Start();
        Seconds at = kStart;
        for (const auto& [rows, areas] : scans) {
            ScanRecord scan = Scan(at += 300, rows);
            scan.areas = areas;
            auto ticket = recorder.Derive(std::move(scan));
            ASSERT_NE(ticket.changes(), nullptr);
            changes.push_back(Kinds(*ticket.changes()));
            recorder.Submit(std::move(ticket));
            ASSERT_TRUE(recorder.WaitIdle(kWait));
        }
    }
    // Begins at 1 because the first scan finds the hosts for the first time. After it nothing may
    // be told: the hosts are not gone while the area cannot look, and not new when they are found
    // again.
    for (std::size_t i = 1; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i], std::vector<std::string>{}) << "scan " << i + 1;
    }
    // One line covers the four empty scans, though the reason changes on the way from finding none
    // to no carrier, and one more follows when the hosts are found again.
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "eth1 could not look (found none of the 5 hosts seen at the previous scan): its "
                  "hosts are not counted as missed",
                  "eth1 looks again: its hosts are counted as usual"}));
    auto store = OpenStore(SqliteInventoryStore::Access::kReadOnly);
    std::vector<ScanSummary> stored;
    ASSERT_TRUE(store->Scans(0, std::string("lab"), stored).ok());
    ASSERT_EQ(stored.size(), scans.size());
    EXPECT_EQ(stored[0].unlooked, "");
    EXPECT_EQ(stored[0].rows, 5);
    // The scan was handed over with an empty reason; this one was put in because the sweep found
    // none of the area's hosts.
    EXPECT_EQ(stored[1].unlooked, "eth1: found none of the 5 hosts seen at the previous scan");
    // The scan just before this one found nothing either, yet the text still speaks of 5 hosts, so
    // an empty sweep does not lower the number the next one is judged by.
    EXPECT_EQ(stored[2].unlooked, stored[1].unlooked);
    EXPECT_EQ(stored[3].unlooked, "eth1: no carrier");
    EXPECT_EQ(stored[5].unlooked, "");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM hosts WHERE gone = 0 AND missed_scans = 0"), "5");
}

}  // namespace
}  // namespace nodulex::history
