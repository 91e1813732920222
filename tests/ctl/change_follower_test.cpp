// changes --follow's loop against real stores written by the test: every change printed once, in
// the order recorded, across a database that comes late, a failed read and a server restart.
#include "ctl/change_follower.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "history/store_backends.h"

namespace nodulex::ctl {
namespace {

using history::testing::Row;
using history::testing::WriteDerivedScan;

constexpr char kA[] = "0050-5600-000a";
constexpr char kB[] = "0050-5600-000b";
constexpr history::Seconds kStart = 1'700'000'000;
constexpr auto kQuickPoll = std::chrono::milliseconds(100);
constexpr auto kMostWait = std::chrono::seconds(30);  // generous: the machine may be loaded

enum class Kind { kSqlite, kPostgres };

void PrintTo(Kind kind, std::ostream* out) {
    *out << (kind == Kind::kSqlite ? "SQLite" : "PostgreSQL");
}

// A store whose chosen read fails as a broken connection would.
class FailingOnce : public history::InventoryStore {
  public:
    FailingOnce(std::unique_ptr<history::InventoryStore> real, std::atomic<bool>& fail)
        : real_(std::move(real)), fail_(fail) {}
    history::StoreStatus LoadSite(const std::string& s, history::SiteState& st) override {
        return real_->LoadSite(s, st);
    }
    history::StoreStatus WriteScan(const history::ScanWrite& w) override {
        return real_->WriteScan(w);
    }
    history::StoreStatus Prune(const std::string& s, history::Seconds b, int m) override {
        return real_->Prune(s, b, m);
    }
    history::StoreStatus Hosts(const history::SiteScope& s,
                               std::vector<history::HostRecord>& h) override {
        return real_->Hosts(s, h);
    }
    history::StoreStatus ChangesSince(history::Seconds since, const history::SiteScope& s,
                                      std::vector<history::ChangeRecord>& c) override {
        return real_->ChangesSince(since, s, c);
    }
    history::StoreStatus ChangesAfter(std::int64_t after, const history::SiteScope& s,
                                      std::vector<history::ChangeRecord>& c,
                                      std::int64_t& last) override {
        if (fail_.exchange(false)) {
            return {history::StoreFault::kUnreachable, "server closed the connection"};
        }
        return real_->ChangesAfter(after, s, c, last);
    }
    history::StoreStatus LastChangeId(std::int64_t& id) override { return real_->LastChangeId(id); }
    history::StoreStatus AwaitChanges(std::chrono::milliseconds most, bool& told) override {
        return real_->AwaitChanges(most, told);
    }
    history::StoreStatus Scans(history::Seconds since, const history::SiteScope& s,
                               std::vector<history::ScanSummary>& scans) override {
        return real_->Scans(since, s, scans);
    }
    history::StoreStatus HistoryOfMac(const std::string& m, const history::SiteScope& s,
                                      history::HostHistory& h) override {
        return real_->HistoryOfMac(m, s, h);
    }
    history::StoreStatus HistoryOfAddress(const std::string& ip, const history::SiteScope& s,
                                          history::HostHistory& h) override {
        return real_->HistoryOfAddress(ip, s, h);
    }
    history::StoreStatus SummaryOfSite(const std::string& site, history::Seconds since,
                                       history::Seconds until, history::Seconds freshSince,
                                       history::SiteSummary& summary) override {
        return real_->SummaryOfSite(site, since, until, freshSince, summary);
    }

  private:
    std::unique_ptr<history::InventoryStore> real_;
    std::atomic<bool>& fail_;
};

class ChangeFollowerTest : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (GetParam() == Kind::kSqlite) {
            backend_ = std::make_unique<history::testing::SqliteBackend>();
        } else {
            backend_ = std::make_unique<history::testing::PostgresBackend>();
        }
        if (const std::string why = backend_->Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    void TearDown() override {
        stop_ = true;
        if (follower_.joinable()) {
            follower_.join();
        }
    }

    void StartFollowing(std::optional<history::Seconds> since) {
        FollowHooks hooks;
        hooks.open =
            [this](history::StoreStatus& status) -> std::unique_ptr<history::InventoryStore> {
            auto store = backend_->Open(true, status);
            if (!store) {
                return nullptr;
            }
            return std::make_unique<FailingOnce>(std::move(store), failNextRead_);
        };
        hooks.print = [this](const std::vector<history::ChangeRecord>& changes) {
            const std::lock_guard<std::mutex> hold(lock_);
            for (const history::ChangeRecord& change : changes) {
                printed_.push_back(change.id);
            }
            return true;
        };
        hooks.note = [this](const std::string& note) {
            const std::lock_guard<std::mutex> hold(lock_);
            notes_ += note + "\n";
        };
        follower_ = std::thread([this, hooks, since] {
            FollowChanges({std::nullopt, since, kQuickPoll}, hooks, stop_);
        });
    }

    // The ids of every change in the store, in the order recorded.
    std::vector<std::int64_t> Recorded() {
        history::StoreStatus status;
        auto store = backend_->Open(true, status);
        std::vector<history::ChangeRecord> changes;
        std::vector<std::int64_t> ids;
        if (store && store->ChangesSince(0, std::nullopt, changes).ok()) {
            for (const history::ChangeRecord& change : changes) {
                ids.push_back(change.id);
            }
        }
        return ids;
    }
    bool AwaitPrinted(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + kMostWait;
        while (std::chrono::steady_clock::now() < until) {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (printed_.size() >= count) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<history::testing::StoreBackend> backend_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failNextRead_{false};
    std::thread follower_;
    std::mutex lock_;
    std::vector<std::int64_t> printed_;
    std::string notes_;
};

TEST_P(ChangeFollowerTest, TheBacklogThenEachNewChangeOnceAcrossALostConnection) {
    history::StoreStatus status;
    auto writer = backend_->Open(false, status);
    ASSERT_TRUE(writer) << status.message;
    history::SiteState lab;
    ASSERT_TRUE(WriteDerivedScan(*writer, lab, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
    StartFollowing(kStart);
    ASSERT_TRUE(AwaitPrinted(1));

    // Scans one after the other in the follower's life, a failed read between them, and on
    // PostgreSQL a server that goes away and comes back.
    failNextRead_ = true;
    ASSERT_TRUE(WriteDerivedScan(*writer, lab, "lab", kStart + 300, {Row("10.0.0.2", kA)}).ok());
    ASSERT_TRUE(AwaitPrinted(2));
    if (GetParam() == Kind::kPostgres) {
        std::string error;
        nodulex::testing::PostgresServer* server = history::testing::SharedPostgresServer(error);
        ASSERT_TRUE(server->Stop());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(server->StartAgain());
    }
    ASSERT_TRUE(WriteDerivedScan(*writer, lab, "lab", kStart + 600,
                                 {Row("10.0.0.2", kA), Row("10.0.0.3", kB)})
                    .ok());
    const std::vector<std::int64_t> recorded = Recorded();
    ASSERT_EQ(recorded.size(), 3u);
    ASSERT_TRUE(AwaitPrinted(recorded.size()));
    std::this_thread::sleep_for(3 * kQuickPoll);  // a repeat would come by now
    const std::lock_guard<std::mutex> hold(lock_);
    EXPECT_EQ(printed_, recorded);
    EXPECT_NE(notes_.find("server closed the connection; trying again"), std::string::npos)
        << notes_;
    EXPECT_NE(notes_.find("reading the database again"), std::string::npos) << notes_;
}

TEST_P(ChangeFollowerTest, WithoutSinceOnlyChangesStillToComeAndADatabaseThatComesLate) {
    history::StoreStatus status;
    std::unique_ptr<history::InventoryStore> writer;
    history::SiteState lab;
    if (GetParam() == Kind::kPostgres) {
        // A server's database is made by its writer (or an upgrade), with a change of the past.
        writer = backend_->Open(false, status);
        ASSERT_TRUE(writer) << status.message;
        ASSERT_TRUE(
            WriteDerivedScan(*writer, lab, "lab", kStart - 300, {Row("10.0.0.9", kA)}).ok());
    }
    StartFollowing(std::nullopt);  // for SQLite, no file yet: all it will get is to come
    std::this_thread::sleep_for(5 * kQuickPoll);
    if (!writer) {
        writer = backend_->Open(false, status);
        ASSERT_TRUE(writer) << status.message;
    }
    ASSERT_TRUE(WriteDerivedScan(*writer, lab, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
    ASSERT_TRUE(WriteDerivedScan(*writer, lab, "lab", kStart + 300, {Row("10.0.0.1", kB)}).ok());
    std::vector<std::int64_t> recorded = Recorded();
    if (GetParam() == Kind::kPostgres) {
        recorded.erase(recorded.begin());  // the past
    }
    ASSERT_TRUE(AwaitPrinted(recorded.size()));
    std::this_thread::sleep_for(3 * kQuickPoll);
    const std::lock_guard<std::mutex> hold(lock_);
    EXPECT_EQ(printed_, recorded);
}

INSTANTIATE_TEST_SUITE_P(Stores, ChangeFollowerTest,
                         ::testing::Values(Kind::kSqlite, Kind::kPostgres));

}  // namespace
}  // namespace nodulex::ctl
