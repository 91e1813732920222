// A primary and a hot standby made from it by pg_basebackup -R, both the test's own: the
// daemon's writer takes only a server that may write and says which of several it writes to;
// while none does, the scans are spooled, told once, and delivered to the standby once it is
// promoted; queries and a follower of changes work on the standby.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/history_fixture.h"
#include "history/history_log.h"
#include "history/inventory_recorder.h"
#include "history/postgres_inventory_store.h"
#include "history/postgres_server.h"
#include "history/scan_spool.h"
#include "history/store_location.h"

namespace nodulex::history {
namespace {

using namespace std::chrono_literals;
using nodulex::testing::PostgresServer;
using testing::Row;
using Access = PostgresInventoryStore::Access;

// Scans begin at this base plus multiples of 300 seconds. The SQL checks subtract it again, so a
// scan stored at kStart + 600 reads as 600.
constexpr Seconds kStart = 1'700'000'000;
constexpr auto kWait = 30s;
// The scans share this hardware address and differ in their IP, so a later scan shows the same
// host at another address, which the follower test counts as one change.
constexpr char kMac[] = "00:50:56:77:00:01";

// Gives each test a running primary and a standby that replicates from it. Tests change the
// primary with SetReadOnly or Stop, then judge the outcome by the store's status, by the history
// log and by SQL run directly on a server, which does not go through the code under test.
class PostgresFailoverTest : public testing::HistoryFolder {
  protected:
    // The order matters: the standby is made from a running primary, and the schema is written
    // only once both are up, so it has to travel by replication.
    void SetUp() override {
        testing::HistoryFolder::SetUp();
        NODULEX_SKIP_WITHOUT_POSTGRES();
        std::string error;
        primary_ = PostgresServer::Start(error);
        ASSERT_TRUE(primary_) << error;
        standby_ = PostgresServer::StartStandby(*primary_, error);
        ASSERT_TRUE(standby_) << error;
        // The schema, made on the primary, reaches the standby as the rest does.
        StoreStatus status;
        ASSERT_TRUE(PostgresInventoryStore::Open(primary_->ConnInfo(), Access::kWrite, status))
            << status.message;
        // Replication lags behind the primary's commit, so without this wait a test that opens the
        // standby at once could find no schema there.
        ASSERT_TRUE(Replayed());
    }

    // Both servers in one connection string, `first` tried first.
    static std::string Both(const PostgresServer& first, const PostgresServer& second,
                            const std::string& more = "") {
        // Extra parameters follow after a space, as libpq's keyword=value strings need. With none
        // given, nothing is appended.
        return PostgresServer::ConnInfoOf({&first, &second}) + (more.empty() ? "" : " " + more);
    }
    static std::string NameOf(const PostgresServer& server) {
        return ServerDisplayName(server.SocketDir(), std::to_string(server.Port()));
    }
    // The result of RunSql is not passed on, so a failed query shows only as text that differs
    // from what the caller expects. A single value comes back with its line end, as in "1\n".
    static std::string Sql(const PostgresServer& server, const std::string& query) {
        std::string out;
        server.RunSql("nodulex", query, &out);
        return out;
    }
    bool Replayed() const { return standby_->CaughtUpWith(*primary_); }
    // ALTER SYSTEM cannot run inside a transaction block, so the reload is a call of its own, made
    // only if the setting was written. pg_reload_conf() merely signals the server: true does not
    // mean that sessions see the new value yet, which is what WaitForReadOnly is for.
    static bool SetReadOnly(const PostgresServer& server, bool on) {
        return server.RunSql("postgres",
                             std::string("ALTER SYSTEM SET default_transaction_read_only = ") +
                                 (on ? "on" : "off")) &&
               server.RunSql("postgres", "SELECT pg_reload_conf()");
    }
    // Waits until new sessions of `server` have its read-only default as set: the server has
    // read its settings again, and told its open sessions at the same moment.
    static bool WaitForReadOnly(const PostgresServer& server, bool on) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        // Any other text, a failed query's output included, counts as not yet, so the loop goes on
        // until the value appears or kWait has passed.
        while (Sql(server, "SHOW default_transaction_read_only") != (on ? "on\n" : "off\n")) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        // The open sessions take them at their next statement.
        std::this_thread::sleep_for(100ms);
        return true;
    }
    // The history log's line of an outage: what could not be done, why, and the spool.
    void ExpectOutage(const std::string& line, const StoreOpener& opener,
                      const std::string& why) const {
        EXPECT_TRUE(line.starts_with(opener.Name() + ": could not write: ")) << line;
        EXPECT_NE(line.find(why), std::string::npos) << line;
        // The path must be the one that Settings() gives the recorder, so both build it from
        // kSpoolFileName in the test's folder.
        EXPECT_TRUE(line.ends_with("; the scans are spooled to " + File(kSpoolFileName) +
                                   " until it can be written"))
            << line;
    }
    RecorderSettings Settings() const {
        RecorderSettings settings;
        settings.site = "lab";
        settings.spoolPath = File(kSpoolFileName);
        settings.retryInterval = std::chrono::hours(1);  // the test retries when it asks to
        return settings;
    }
    static ScanRecord Scan(Seconds started, const char* ip) {
        ScanRow row = Row(ip, kMac);
        row.rowNumber = 1;
        return {"lab", started, started + 3, "Network(s) - 10.0.0.0", {row}, {}, false};
    }
    // Drops the first 20 characters of each log line, so that the text compared begins with the
    // opener's name. The length check keeps a shorter line whole, where substr(20) would throw
    // std::out_of_range.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Read(kHistoryLogName));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line.size() > 20 ? line.substr(20) : line);
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the standby goes before the primary it was made
    // from.
    std::unique_ptr<PostgresServer> primary_;
    std::unique_ptr<PostgresServer> standby_;
};

TEST_F(PostgresFailoverTest, AWriterTakesOnlyAServerThatMayWriteAndQueriesReadTheStandby) {
    struct Case {
        const char* what;
        std::string conninfo;
        Access access;
        std::string server;  // the one connected to; "" for a failure
    };
    const std::string standbyFirst = Both(*standby_, *primary_);
    // Each case must open and answer a query. An empty server name is expected where the
    // connection string names a single server, since there is no choice to report; with two named,
    // the store has to say which it took.
    const std::vector<Case> cases = {
        {"the primary alone", primary_->ConnInfo(), Access::kWrite, ""},
        {"the standby, then the primary", standbyFirst, Access::kWrite, NameOf(*primary_)},
        {"the standby ahead even when asked for", standbyFirst + " target_session_attrs=standby",
         Access::kWrite, NameOf(*primary_)},
        {"queries on the standby first", standbyFirst, Access::kReadOnly, NameOf(*standby_)},
        {"queries preferring a standby",
         Both(*primary_, *standby_, "target_session_attrs=prefer-standby"), Access::kReadOnly,
         NameOf(*standby_)},
        {"queries on the standby alone", standby_->ConnInfo(), Access::kReadOnly, ""},
    };
    for (const Case& c : cases) {
        StoreStatus status;
        auto store = PostgresInventoryStore::Open(c.conninfo, c.access, status);
        ASSERT_TRUE(store) << c.what << ": " << status.message;
        EXPECT_EQ(store->ConnectedServer(), c.server) << c.what;
        std::vector<HostRecord> hosts;
        // Connecting alone proves little: this also runs a real query, on the standby in the cases
        // that end there.
        EXPECT_TRUE(store->Hosts(std::nullopt, hosts).ok()) << c.what;
    }

    // A standby named alone, and every server read-only: up, but no place for a write.
    ASSERT_TRUE(SetReadOnly(*primary_, true));
    // Covers both reasons for refusing a writer, alone and together: the standby is in recovery,
    // while the primary is merely read-only by default. Both servers still accept connections, yet
    // the fault is kUnreachable, as for a server that is down.
    for (const std::string& conninfo :
         {standby_->ConnInfo(), primary_->ConnInfo(), Both(*primary_, *standby_)}) {
        StoreStatus status;
        EXPECT_FALSE(PostgresInventoryStore::Open(conninfo, Access::kWrite, status)) << conninfo;
        EXPECT_EQ(status.fault, StoreFault::kUnreachable) << status.message;
        EXPECT_NE(status.message.find("no server named takes writes"), std::string::npos)
            << status.message;
    }
}

TEST_F(PostgresFailoverTest, AWriteToAServerSetReadOnlyMeanwhileIsUnreachableAndNotStored) {
    StoreStatus status;
    // Opened while the primary still takes writes, so the refusal below meets the write itself and
    // not the opening.
    auto store = PostgresInventoryStore::Open(primary_->ConnInfo(), Access::kWrite, status);
    ASSERT_TRUE(store) << status.message;
    SiteState state;
    ASSERT_TRUE(
        testing::WriteDerivedScan(*store, state, "lab", kStart, {Row("10.0.0.1", kMac)}).ok());
    ASSERT_TRUE(SetReadOnly(*primary_, true));
    // The open session must have taken the new setting too. Otherwise the next write could still
    // succeed.
    ASSERT_TRUE(WaitForReadOnly(*primary_, true));
    // The refused scan is derived on a copy, which leaves `state` at the scan that was stored.
    SiteState attempt = state;
    status =
        testing::WriteDerivedScan(*store, attempt, "lab", kStart + 300, {Row("10.0.0.2", kMac)});
    EXPECT_EQ(status.fault, StoreFault::kUnreachable) << status.message;
    // The server itself refused the statement, so the outcome is known: nothing was stored, and a
    // later delivery cannot make a duplicate.
    EXPECT_FALSE(status.mayBeStored);
    EXPECT_NE(status.message.find("read-only"), std::string::npos) << status.message;
    EXPECT_EQ(Sql(*primary_, "SELECT count(*) FROM scans"), "1\n");
}

TEST_F(PostgresFailoverTest,
       AServerSetReadOnlyUnderTheRecorderIsAnOutageToldOnceUntilItWritesAgain) {
    PostgresStoreOpener opener(primary_->ConnInfo());
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    recorder.Submit(recorder.Derive(Scan(kStart, "10.0.0.1")));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    ASSERT_TRUE(SetReadOnly(*primary_, true));
    ASSERT_TRUE(WaitForReadOnly(*primary_, true));
    // Scans at 300 and 600 both fail to be written. Two are needed to show that the spool grows
    // while the log does not.
    for (int scan = 1; scan <= 2; ++scan) {
        recorder.Submit(recorder.Derive(Scan(kStart + 300 * scan, "10.0.0.2")));
        ASSERT_TRUE(recorder.WaitIdle(kWait));
    }
    EXPECT_EQ(recorder.Spooled(), 2u);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u) << Read(kHistoryLogName);
    ExpectOutage(lines[0], opener, "read-only");

    // PostgreSQL allows ALTER SYSTEM in a read-only transaction, so the server can be switched
    // back through an ordinary session.
    ASSERT_TRUE(SetReadOnly(*primary_, false));
    ASSERT_TRUE(WaitForReadOnly(*primary_, false));
    recorder.RetryNow();
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(recorder.Spooled(), 0u);
    lines = LogLines();
    ASSERT_EQ(lines.size(), 2u) << Read(kHistoryLogName);
    EXPECT_EQ(lines[1], opener.Name() + " is written again; 2 spooled scans delivered");
    // Ordering by id gives the order of insertion: 0 was written directly, then 300 and 600 came
    // from the spool, oldest first and none twice.
    EXPECT_EQ(Sql(*primary_, "SELECT string_agg((started - " + std::to_string(kStart) +
                                 ")::text, ',' ORDER BY id) FROM scans"),
              "0,300,600\n");
}

TEST_F(PostgresFailoverTest, ScansWaitInTheSpoolThroughAFailoverAndAreDeliveredToTheNewPrimary) {
    PostgresStoreOpener opener(Both(*primary_, *standby_));
    HistoryLog log(File(kHistoryLogName));
    InventoryRecorder recorder(Settings(), opener, log);
    recorder.Start();
    recorder.Submit(recorder.Derive(Scan(kStart, "10.0.0.1")));
    recorder.Submit(recorder.Derive(Scan(kStart + 300, "10.0.0.2")));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{opener.Name() + ": writing to " + NameOf(*primary_)}));
    // Replication must have caught up before the primary stops. A scan not yet replayed would be
    // missing after the promotion, and the final 0,300,600,900 would fail.
    ASSERT_TRUE(Replayed());

    // The primary goes; the standby answers but takes no writes: spooled, said once.
    ASSERT_TRUE(primary_->Stop());
    recorder.Submit(recorder.Derive(Scan(kStart + 600, "10.0.0.3")));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    recorder.Submit(recorder.Derive(Scan(kStart + 900, "10.0.0.4")));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    // A retry that fails must neither lose the two spooled scans nor log the outage again: the
    // count stays at 2 and the log at two lines.
    recorder.RetryNow();
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(recorder.Spooled(), 2u);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u) << Read(kHistoryLogName);
    ExpectOutage(lines[1], opener, "no server named takes writes");

    // Promoted, the standby gets the spool at the next try, in order, and the log says where.
    ASSERT_TRUE(standby_->Promote()) << standby_->Log();
    recorder.RetryNow();
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(recorder.Spooled(), 0u);
    lines = LogLines();
    // Two lines are new since the outage: first the change of server, then the delivery. The
    // outage line in between does not make the recorder forget which server it wrote to before.
    ASSERT_EQ(lines.size(), 4u) << Read(kHistoryLogName);
    EXPECT_EQ(lines[2], opener.Name() + ": writing to " + NameOf(*standby_) +
                            " (before: " + NameOf(*primary_) + ")");
    EXPECT_EQ(lines[3], opener.Name() + " is written again; 2 spooled scans delivered to " +
                            NameOf(*standby_));
    EXPECT_EQ(Sql(*standby_, "SELECT string_agg((started - " + std::to_string(kStart) +
                                 ")::text, ',' ORDER BY id) FROM scans"),
              "0,300,600,900\n");

    // The old primary, back as a standby of the new one, is passed over though named first;
    // alone it takes no writes.
    ASSERT_TRUE(primary_->FollowAsStandby(*standby_)) << primary_->Log();
    StoreStatus status;
    auto store = PostgresInventoryStore::Open(Both(*primary_, *standby_), Access::kWrite, status);
    ASSERT_TRUE(store) << status.message;
    EXPECT_EQ(store->ConnectedServer(), NameOf(*standby_));
    EXPECT_FALSE(PostgresInventoryStore::Open(primary_->ConnInfo(), Access::kWrite, status));
    EXPECT_EQ(status.fault, StoreFault::kUnreachable) << status.message;
    // With the spool empty, this scan is written directly and adds no log line. The count of 5 is
    // two replicated scans, two from the spool and this one.
    recorder.Submit(recorder.Derive(Scan(kStart + 1200, "10.0.0.5")));
    ASSERT_TRUE(recorder.WaitIdle(kWait));
    EXPECT_EQ(LogLines().size(), 4u) << Read(kHistoryLogName);
    EXPECT_EQ(Sql(*standby_, "SELECT count(*) FROM scans"), "5\n");
}

TEST_F(PostgresFailoverTest, AFollowerOnTheStandbyIsToldToReadSinceItCannotListen) {
    StoreStatus status;
    auto reader = PostgresInventoryStore::Open(standby_->ConnInfo(), Access::kReadOnly, status);
    ASSERT_TRUE(reader) << status.message;
    // Taken before the write, so that ChangesAfter(last) later returns exactly what this test
    // adds.
    std::int64_t last = 0;
    ASSERT_TRUE(reader->LastChangeId(last).ok());
    auto writer = PostgresInventoryStore::Open(primary_->ConnInfo(), Access::kWrite, status);
    ASSERT_TRUE(writer) << status.message;
    SiteState state;
    ASSERT_TRUE(
        testing::WriteDerivedScan(*writer, state, "lab", kStart, {Row("10.0.0.1", kMac)}).ok());
    ASSERT_TRUE(Replayed());
    // Told within about a second, over and over, without a failure.
    for (int round = 0; round < 2; ++round) {
        bool told = false;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // One wait of 200ms may well end without news, which is no failure; each must return ok,
        // and one within 5 seconds must tell.
        while (!told && std::chrono::steady_clock::now() < deadline) {
            const StoreStatus waited = reader->AwaitChanges(200ms, told);
            ASSERT_TRUE(waited.ok()) << waited.message;
        }
        // The second round is told although nothing was written since the first. On a standby,
        // being told means "read now", not that a change exists.
        EXPECT_TRUE(told) << "round " << round;
    }
    std::vector<ChangeRecord> changes;
    std::int64_t next = last;
    ASSERT_TRUE(reader->ChangesAfter(last, std::nullopt, changes, next).ok());
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_GT(next, last);

    // Promoted, it notifies: a change written there is told without the poll.
    ASSERT_TRUE(primary_->Stop());
    ASSERT_TRUE(standby_->Promote()) << standby_->Log();
    std::this_thread::sleep_for(1500ms);  // the poll's turn passes
    // Reads on from the last position with the same reader, which was opened before the promotion.
    // `next` is both the starting point and the result.
    ASSERT_TRUE(reader->ChangesAfter(next, std::nullopt, changes, next).ok());
    auto promoted = PostgresInventoryStore::Open(standby_->ConnInfo(), Access::kWrite, status);
    ASSERT_TRUE(promoted) << status.message;
    bool told = false;
    // PostgreSQL delivers a notification only to sessions already listening when it is sent, so
    // this call must come before the write. What it tells does not matter here.
    ASSERT_TRUE(reader->AwaitChanges(200ms, told).ok());  // listens now
    // `state` still fits: the scan it was derived from reached this server by replication before
    // the promotion.
    ASSERT_TRUE(
        testing::WriteDerivedScan(*promoted, state, "lab", kStart + 300, {Row("10.0.0.2", kMac)})
            .ok());
    // Cleared so that a true left by the previous call cannot pass for the notification.
    told = false;
    ASSERT_TRUE(reader->AwaitChanges(5s, told).ok());
    EXPECT_TRUE(told);
    ASSERT_TRUE(reader->ChangesAfter(next, std::nullopt, changes, next).ok());
    // The vector is reused from the earlier reads, so a size of 1 also requires that ChangesAfter
    // replaces its contents and does not append.
    EXPECT_EQ(changes.size(), 1u);
}

}  // namespace
}  // namespace nodulex::history
