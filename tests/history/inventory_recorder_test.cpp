// The daemon's history writer: derivation on the scan thread, writes on its own, faults told
// once. Real SQLite files, with a store in front of them that fails or stalls as a test asks.
#include "history/inventory_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <sstream>

#include "history/history_fixture.h"

namespace nodulex::history {
namespace {

using namespace std::chrono_literals;
using testing::Row;

constexpr char kA[] = "0050-5600-000a";
constexpr char kB[] = "0050-5600-000b";
constexpr char kC[] = "0050-5600-000c";
constexpr Seconds kStart = 1'700'000'000;
constexpr auto kWait = 20s;  // far beyond what any step takes; only so that a fault fails

// What the scripted store does, shared by every store its opener opens.
struct Script {
    std::mutex mutex;
    std::deque<StoreFault> writeFaults;  // the next writes' results; none: the real write
    std::deque<StoreFault> openFaults;
    bool holdWrites = false;  // writes wait until released
    bool holdOpen = false;
    int writesEntered = 0;
    std::condition_variable changed;

    void Release() {
        std::lock_guard lock(mutex);
        holdWrites = false;
        holdOpen = false;
        changed.notify_all();
    }
};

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
    StoreStatus HistoryOfMac(const std::string& mac, const SiteScope& site,
                             HostHistory& history) override {
        return real_->HistoryOfMac(mac, site, history);
    }
    StoreStatus HistoryOfAddress(const std::string& ip, const SiteScope& site,
                                 HostHistory& history) override {
        return real_->HistoryOfAddress(ip, site, history);
    }

  private:
    std::unique_ptr<InventoryStore> real_;
    Script& script_;
};

class ScriptedOpener : public StoreOpener {
  public:
    ScriptedOpener(const std::string& path, Script& script) : real_(path), script_(script) {}
    std::unique_ptr<InventoryStore> Open(StoreStatus& status) override {
        {
            std::unique_lock lock(script_.mutex);
            script_.changed.wait(lock, [&] { return !script_.holdOpen; });
            if (!script_.openFaults.empty()) {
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
    Check CheckStore(const InventoryStore&) const override { return Check::kCurrent; }
    std::string Name() const override { return "Nodulex.db"; }

    int setAside = 0;

  private:
    SqliteStoreOpener real_;
    Script& script_;
};

class RecorderTest : public testing::HistoryFolder {
  protected:
    RecorderSettings Settings() const {
        RecorderSettings s;
        s.site = "lab";
        s.goneAfter = 2;
        return s;
    }
    static ScanRecord Scan(Seconds started, std::vector<ScanRow> rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].rowNumber = static_cast<int>(i);
        }
        return {"lab", started, started + 3, "Network(s) - 10.0.0.0", std::move(rows)};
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
            lines.push_back(line.size() > 20 ? line.substr(20) : line);
        }
        return lines;
    }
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
            static Seconds at = kStart;
            auto ticket = recorder.Derive(Scan(at += 300, rows));
            ASSERT_NE(ticket.changes(), nullptr);
            recorder.Submit(std::move(ticket));
        }
        ASSERT_TRUE(recorder.WaitIdle(kWait));
    }
    InventoryRecorder again(Settings(), opener, log, after);
    again.Start();
    auto ticket = again.Derive(Scan(kStart + 1000, {Row("10.0.0.1", kA), Row("10.0.0.3", kC)}));
    ASSERT_NE(ticket.changes(), nullptr);
    EXPECT_EQ(Kinds(*ticket.changes()), std::vector<std::string>{"new 0050-5600-000c"});
    again.Submit(std::move(ticket));
    again.Submit(again.Derive(Scan(kStart + 1300, {Row("10.0.0.1", kA), Row("10.0.0.3", kC)})));
    ASSERT_TRUE(again.WaitIdle(kWait));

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

TEST_F(RecorderTest, AFaultIsToldOnceAndTheStoreCatchesUpOnceItPasses) {
    Script script;
    script.writeFaults = {StoreFault::kNone, StoreFault::kBusy, StoreFault::kBusy,
                          StoreFault::kFull};
    ScriptedOpener opener(File(kDefaultDatabase), script);
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    const std::vector<std::vector<ScanRow>> scans = {
        {Row("10.0.0.1", kA)},
        {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},  // not written
        {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},  // not written
        {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},  // not written: another fault
        {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
    };
    Seconds at = kStart;
    for (const auto& rows : scans) {
        recorder.Submit(recorder.Derive(Scan(at += 300, rows)));
        ASSERT_TRUE(recorder.WaitIdle(kWait));
    }
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "Nodulex.db: could not write: scripted fault; the scans are not recorded until "
                  "it can be written",
                  "Nodulex.db: could not write: scripted fault; the scans are not recorded until "
                  "it can be written",
                  "Nodulex.db is written again; 3 scans were not recorded"}));
    // B's arrival was in a scan that was lost; the store has it all the same.
    EXPECT_EQ(StoredHosts(), (std::vector<std::string>{kA, kB}));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "2");
    EXPECT_EQ(Sql("SELECT first_seen FROM hosts WHERE host_key = '" + std::string(kB) + "'"),
              std::to_string(kStart + 600));
}

TEST_F(RecorderTest, AStuckStoreNeverHoldsUpTheScanThreadAndTheOldestScansGiveWay) {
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
    ASSERT_EQ(scans.wait_for(kWait), std::future_status::ready) << "the scan thread waited";
    script.Release();
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "4") << "the first and the newest three";
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Nodulex.db: 4 scans were not recorded: the "
                                                   "scans before them took too long to write"});
    EXPECT_EQ(StoredHosts().size(), 8u) << "every host, from the scans lost as well";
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
        script.writeFaults = {StoreFault::kDamaged};
    }
    auto ticket = recorder.Derive(Scan(kStart + 300, {Row("10.0.0.1", kA)}));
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
    EXPECT_EQ(StoredHosts(), (std::vector<std::string>{kA, kB}));
    EXPECT_EQ(Sql("SELECT first_seen FROM hosts WHERE host_key = '" + std::string(kA) + "'"),
              std::to_string(kStart));
}

TEST_F(RecorderTest, ADatabaseRemovedUnderTheWriterIsStartedAgainWithEveryHost) {
    SqliteStoreOpener opener(File(kDefaultDatabase));
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    recorder.Submit(recorder.Derive(Scan(kStart, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)})));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove(File(std::string(kDefaultDatabase) + suffix).c_str());
    }
    recorder.Submit(recorder.Derive(Scan(kStart + 300, {Row("10.0.0.1", kA)})));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(LogLines(), std::vector<std::string>{File(kDefaultDatabase) +
                                                   " was removed or replaced: it is opened again"});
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
    ASSERT_NE(ticket.changes(), nullptr);
    EXPECT_EQ(Kinds(*ticket.changes()), std::vector<std::string>{"new 0050-5600-000a"});
    recorder.Submit(std::move(ticket));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(File(kDefaultDatabase) + " is damaged (")) << lines[0];
    EXPECT_NE(lines[0].find("file is not a database"), std::string::npos) << lines[0];
    EXPECT_EQ(StoredHosts(), std::vector<std::string>{kA});
}

TEST_F(RecorderTest, AScanBeforeTheStoreIsOpenIsDerivedByTheWriterInItsTurn) {
    Script script;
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
    script.Release();
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    auto third = recorder.Derive(Scan(kStart + 600, {Row("10.0.0.2", kB)}));
    ASSERT_NE(third.changes(), nullptr);
    EXPECT_TRUE(third.changes()->empty());
    recorder.Submit(std::move(third));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(alerted, (std::vector<std::vector<std::string>>{{"new 0050-5600-000a"},
                                                              {"new 0050-5600-000b"}}));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "3");
}

}  // namespace
}  // namespace nodulex::history
