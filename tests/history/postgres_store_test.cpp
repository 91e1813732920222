// What only the PostgreSQL store has: many writers at once, roles, a server that goes away,
// and connection strings that may hold a password.
#include "history/postgres_inventory_store.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history/change_derivation.h"
#include "history/schema.h"
#include "history/store_backends.h"

namespace nodulex::history {
namespace {

using nodulex::testing::PostgresServer;
using testing::Row;
using Access = PostgresInventoryStore::Access;

// Runs the PostgreSQL store against a real server, from several threads, under several roles, and
// across stops and restarts. The fixture's Open expects success and Refused expects failure with a
// status to look at, while Sql asks the database directly, past the store under test. Scans are
// written through WriteDerivedScan, which works on a SiteState that the test carries from one scan
// of a site to the next, so a state must stay in step with what was really stored. Scan times
// count up from kStart in steps of 300 seconds.
constexpr Seconds kStart = 1'700'000'000;
// Also the number of sites that write at once. It must stay at 5 or less: hosts move where h % 5
// == site, so a site numbered 5 or more would have no moves.
constexpr int kThreads = 4;

// Gives a test its own backend_, made in SetUp. When SetUp skips, GoogleTest does not run the
// test's body, so the helpers can use backend_ without a check.
class PostgresStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NODULEX_SKIP_WITHOUT_POSTGRES();
        backend_ = std::make_unique<testing::PostgresBackend>();
        if (const std::string why = backend_->Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    PostgresServer& Server() const { return backend_->Server(); }
    std::string Sql(const std::string& query) const { return backend_->Sql(query); }
    // A failure is recorded but does not end the test, and the store may then be null, so callers
    // check the pointer before they use it.
    std::unique_ptr<PostgresInventoryStore> Open(Access access = Access::kWrite,
                                                 const std::string& user = "") {
        StoreStatus status;
        auto store = PostgresInventoryStore::Open(backend_->ConnInfo(user), access, status);
        EXPECT_TRUE(status.ok()) << status.message;
        return store;
    }
    // Expects that no store comes back and returns the status, so that the caller can check which
    // fault was given. The connection string is printed when a store does open.
    StoreStatus Refused(Access access, const std::string& conninfo) {
        StoreStatus status;
        EXPECT_FALSE(PostgresInventoryStore::Open(conninfo, access, status)) << conninfo;
        return status;
    }

    std::unique_ptr<testing::PostgresBackend> backend_;
};

TEST_F(PostgresStoreTest, OpenersThatStartAtOnceOnANewDatabaseMigrateItOnce) {
    // One slot a thread, all made before the threads start: the vector does not grow while they
    // write, and no two threads share a slot.
    std::vector<StoreStatus> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, because the loop goes on changing i while the thread
        // runs.
        threads.emplace_back([&, i] {
            PostgresInventoryStore::Open(backend_->ConnInfo(), Access::kWrite, results[i]);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const StoreStatus& status : results) {
        EXPECT_TRUE(status.ok()) << status.message;
    }
    // Sql joins rows with commas, so a version row written twice would read as two numbers and
    // fail the comparison.
    EXPECT_EQ(Sql("SELECT version FROM nodulex_schema"), std::to_string(kSchemaVersion));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'"), "7");
}

TEST_F(PostgresStoreTest, ANewerSchemaOrTakenNamesAreLeftAloneAndOtherTablesAreNoBother) {
    struct Case {
        const char* setup;
        StoreFault fault;
    };
    // The first case has both a version of 99 and a hosts table of the wrong shape, and expects
    // the newer schema to be what is reported. In the last case no table name is taken, just an
    // index name: PostgreSQL keeps tables and indexes of a schema in one namespace, so that is
    // enough to be in the way.
    const Case cases[] = {
        {"CREATE TABLE nodulex_schema (version INTEGER); INSERT INTO nodulex_schema VALUES (99); "
         "CREATE TABLE hosts (x INTEGER)",
         StoreFault::kNewerSchema},
        {"CREATE TABLE hosts (name TEXT, owner TEXT)", StoreFault::kForeign},
        {"CREATE TABLE invoices (id INTEGER); CREATE INDEX changes_by_time ON invoices (id)",
         StoreFault::kForeign},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A database for each case, numbered from 0, so that one case's tables cannot change the
        // outcome of the next.
        const std::string database = backend_->Database() + "_" + std::to_string(n++);
        ASSERT_TRUE(Server().CreateDatabase(database));
        ASSERT_TRUE(Server().RunSql(database, c.setup));
        // pg_class lists indexes and sequences as well as tables, so a stray index would show too.
        // The sorting makes the two strings comparable; without it the order of the names is not
        // fixed.
        const std::string tables =
            "SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relnamespace = "
            "'public'::regnamespace";
        std::string before;
        ASSERT_TRUE(Server().RunSql(database, tables, &before));
        // Both kinds of access are tried before the names are compared again, so a trace left by
        // either one shows up.
        for (const Access access : {Access::kWrite, Access::kReadOnly}) {
            const StoreStatus status = Refused(access, Server().ConnInfo(database));
            EXPECT_EQ(status.fault, c.fault) << c.setup << ": " << status.message;
        }
        std::string after;
        ASSERT_TRUE(Server().RunSql(database, tables, &after));
        EXPECT_EQ(after, before) << c.setup;
        Server().DropDatabase(database);
    }

    // A database shared with another program's tables of other names.
    ASSERT_TRUE(Server().RunSql(backend_->Database(), "CREATE TABLE invoices (id INTEGER)"));
    // The store is a temporary and closes at the end of this statement; the schema it made stays
    // for the query below.
    ASSERT_TRUE(Open());
    EXPECT_EQ(Sql("SELECT version FROM nodulex_schema"), std::to_string(kSchemaVersion));
}

TEST_F(PostgresStoreTest, ReadOnlyAccessNeverMigratesNorWrites) {
    StoreStatus status = Refused(Access::kReadOnly, backend_->ConnInfo());
    EXPECT_EQ(status.fault, StoreFault::kOther);
    EXPECT_NE(status.message.find("no inventory yet"), std::string::npos) << status.message;
    // The refused open must not have left even an empty table behind.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'"), "0");

    auto writer = Open();
    ASSERT_TRUE(writer);
    SiteState state;
    ASSERT_TRUE(
        testing::WriteDerivedScan(*writer, state, "lab", kStart, {Row("10.0.0.1", "")}).ok());
    auto reader = Open(Access::kReadOnly);
    ASSERT_TRUE(reader);
    // A state of its own for the refused writes, so that the writer's state stays as its scan left
    // it.
    SiteState other;
    status = testing::WriteDerivedScan(*reader, other, "lab", kStart + 300, {Row("10.0.0.2", "")});
    EXPECT_EQ(status.fault, StoreFault::kReadOnly) << status.message;
    std::vector<HostRecord> hosts;
    ASSERT_TRUE(reader->Hosts(std::nullopt, hosts).ok());
    // Reading still works on the same store after the refused write, and shows just the writer's
    // host.
    EXPECT_EQ(hosts.size(), 1u);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "1");

    // A role that may only read is refused the write even when it opens the store to write.
    ASSERT_TRUE(Server().CreateRole("page"));
    ASSERT_TRUE(Server().GrantReader(backend_->Database(), "page"));
    // Opening to write succeeds for this role because the schema is already current and nothing
    // has to be made. The refusal comes with the first write, from the server's own rights, and
    // ends in the same fault as a store opened read-only.
    auto page = Open(Access::kWrite, "page");
    ASSERT_TRUE(page);
    status = testing::WriteDerivedScan(*page, other, "lab", kStart + 600, {Row("10.0.0.3", "")});
    EXPECT_EQ(status.fault, StoreFault::kReadOnly) << status.message;
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "1");
}

TEST_F(PostgresStoreTest, AWriterRoleWithoutSchemaRightsWritesADatabaseBroughtUpToDate) {
    ASSERT_TRUE(Server().CreateRole("daemon"));
    // The grant comes before any table exists, so it has to reach tables made later. That is what
    // lets the daemon write below, once the schema has been brought up by another role.
    ASSERT_TRUE(Server().GrantWriter(backend_->Database(), "daemon"));
    // Before the schema is there, the writer cannot make it.
    const StoreStatus status = Refused(Access::kWrite, backend_->ConnInfo("daemon"));
    EXPECT_EQ(status.fault, StoreFault::kReadOnly) << status.message;
    EXPECT_NE(status.message.find("permission denied"), std::string::npos) << status.message;

    ASSERT_TRUE(Open());  // the owner brings the schema up
    auto writer = Open(Access::kWrite, "daemon");
    ASSERT_TRUE(writer);
    SiteState state;
    for (int scan = 0; scan < 2; ++scan) {
        ASSERT_TRUE(testing::WriteDerivedScan(*writer, state, "lab", kStart + scan * 300,
                                              {Row("10.0.0.1", "0050-5600-0001")})
                        .ok());
    }
    // The two scans started at kStart and kStart + 300. The limit of kStart + 1 lies between them,
    // so the first goes, the second stays, and the count below is 1.
    ASSERT_TRUE(writer->Prune("lab", kStart + 1, 10).ok());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "1");
    SiteState loaded;
    ASSERT_TRUE(writer->LoadSite("lab", loaded).ok());
    // Pruning a scan must not take anything from the site's current state: what is loaded still
    // equals the state carried through both writes.
    EXPECT_EQ(loaded, state);
}

// Sites that write at once, each as its daemon would, and the same scans one after the other
// in SQLite: the same hosts and changes, every scan there.
TEST_F(PostgresStoreTest, SitesWritingAtOnceEachGetEveryScanAndTheirOwnChanges) {
    constexpr int kScans = 6;
    constexpr int kHosts = 40;
    // Depends on nothing but the site and scan numbers, so the threads and the SQLite run below
    // get exactly the same rows.
    const auto rowsOf = [](int site, int scan) {
        std::vector<ScanRow> rows;
        for (int h = 0; h < kHosts; ++h) {
            // Hosts come and go and move, differently at each site.
            if ((h + scan + site) % 7 == 0) {
                continue;
            }
            char mac[32];
            // Site 2 and host 31 give 0050-5602-001f, so no two sites share a MAC address and a
            // host keeps its own through all scans.
            std::snprintf(mac, sizeof mac, "0050-56%02x-%04x", site, h);
            // A host moves in scans 2 and 5 and is back at its usual address in the scan after. At
            // site 1, host 6 has the address ending in 16, but 206 in scan 2. The two ranges, 10
            // to 49 and 200 to 239, do not meet, so a moved host cannot take another's address.
            const int last = (scan % 3 == 2 && h % 5 == site) ? 200 + h : 10 + h;
            ScanRow row = Row(("10.0." + std::to_string(site) + "." + std::to_string(last)).c_str(),
                              mac, ("pc" + std::to_string(h)).c_str());
            rows.push_back(row);
        }
        return rows;
    };
    // Brings the schema up first, so that the threads compete over writing scans and not over the
    // migration.
    ASSERT_TRUE(Open());
    std::vector<StoreStatus> failures(kThreads);
    std::vector<std::thread> threads;
    for (int site = 0; site < kThreads; ++site) {
        threads.emplace_back([&, site] {
            // A store for each thread: a libpq connection must not be used by two threads at the
            // same time.
            auto store = Open();
            SiteState state;
            // Stops at the site's first failure, which keeps that status for the check after the
            // join. When the store is null the slot stays untouched; the failure is then recorded
            // by Open itself.
            for (int scan = 0; scan < kScans && store && failures[site].ok(); ++scan) {
                failures[site] =
                    testing::WriteDerivedScan(*store, state, "site" + std::to_string(site),
                                              kStart + scan * 300, rowsOf(site, scan));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const StoreStatus& status : failures) {
        ASSERT_TRUE(status.ok()) << status.message;
    }

    // Declared before the store opened from it, so that it is destroyed after that store.
    testing::SqliteBackend sqlite;
    StoreStatus status;
    auto reference = sqlite.Open(false, status);
    ASSERT_TRUE(reference) << status.message;
    for (int site = 0; site < kThreads; ++site) {
        // Starts empty for each site, as the thread's state did. The changes are derived from it,
        // so a state carried over from another site would give other changes.
        SiteState state;
        for (int scan = 0; scan < kScans; ++scan) {
            ASSERT_TRUE(testing::WriteDerivedScan(*reference, state, "site" + std::to_string(site),
                                                  kStart + scan * 300, rowsOf(site, scan))
                            .ok());
        }
    }
    auto store = Open(Access::kReadOnly);
    ASSERT_TRUE(store);
    for (int site = 0; site < kThreads; ++site) {
        const std::string name = "site" + std::to_string(site);
        EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = '" + name + "'"),
                  std::to_string(kScans));
        std::vector<ChangeRecord> got;
        std::vector<ChangeRecord> expected;
        ASSERT_TRUE(store->ChangesSince(0, name, got).ok());
        ASSERT_TRUE(reference->ChangesSince(0, name, expected).ok());
        ASSERT_EQ(got.size(), expected.size()) << name;
        // Two empty lists would be equal too. More than 40 changes for 40 hosts shows that there
        // was more to compare than one first sighting a host.
        EXPECT_GT(got.size(), static_cast<std::size_t>(kHosts)) << "news, moves and returns";
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].site, name);
            EXPECT_EQ(got[i].at, expected[i].at);
            EXPECT_EQ(got[i].change, expected[i].change) << name << " change " << i;
        }
    }
    std::vector<HostRecord> got;
    std::vector<HostRecord> expected;
    ASSERT_TRUE(store->Hosts(std::nullopt, got).ok());
    ASSERT_TRUE(reference->Hosts(std::nullopt, expected).ok());
    // The loop below indexes both lists by the length of one, so unequal lengths have to end the
    // test here. The comparison by position also needs both stores to list hosts in the same
    // order.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].site, expected[i].site);
        EXPECT_EQ(got[i].host, expected[i].host);
    }
}

TEST_F(PostgresStoreTest, AStoppedServerIsUnreachableAndTheStoreWritesAgainOnceItIsBack) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Made while the server is up, then used during the outage and after it, so the same opener
    // has to get over the loss.
    PostgresStoreOpener opener(backend_->ConnInfo());
    SiteState state;
    ASSERT_TRUE(
        testing::WriteDerivedScan(*store, state, "lab", kStart, {Row("10.0.0.1", "")}).ok());

    ASSERT_TRUE(Server().Stop());
    // The failed writes work on a copy. The original still matches what the database holds, which
    // the next successful write has to start from.
    SiteState attempt = state;
    StoreStatus status =
        testing::WriteDerivedScan(*store, attempt, "lab", kStart + 300, {Row("10.0.0.2", "")});
    EXPECT_EQ(status.fault, StoreFault::kUnreachable) << status.message;
    // The first failure met a session that had just been cut, this one a session already known to
    // be lost. Both have to report the same fault.
    status = testing::WriteDerivedScan(*store, attempt, "lab", kStart + 600, {Row("10.0.0.2", "")});
    EXPECT_EQ(status.fault, StoreFault::kUnreachable) << "again: " << status.message;
    EXPECT_FALSE(opener.Open(status));
    EXPECT_EQ(status.fault, StoreFault::kUnreachable) << status.message;
    std::vector<HostRecord> hosts;
    EXPECT_EQ(store->Hosts(std::nullopt, hosts).fault, StoreFault::kUnreachable);

    ASSERT_TRUE(Server().StartAgain());
    // The restart kept the data, so the opener still takes the old store as the current one, and
    // the same store object goes on writing.
    EXPECT_EQ(opener.CheckStore(*store), StoreOpener::Check::kCurrent);
    status = testing::WriteDerivedScan(*store, state, "lab", kStart + 900, {Row("10.0.0.2", "")});
    EXPECT_TRUE(status.ok()) << status.message;
    EXPECT_TRUE(opener.Open(status)) << status.message;
    // A restart between two writes goes unnoticed.
    ASSERT_TRUE(Server().Stop());
    ASSERT_TRUE(Server().StartAgain());
    // No call has failed since the stop, so this write is the first to meet the dead session: it
    // has to connect again and store the scan within one call.
    status = testing::WriteDerivedScan(*store, state, "lab", kStart + 1200, {Row("10.0.0.2", "")});
    EXPECT_TRUE(status.ok()) << status.message;
    // The scans at 300 and 600 were refused and are not made up for later, and the one at 1200 is
    // there once in spite of the new connection.
    EXPECT_EQ(Sql("SELECT started - " + std::to_string(kStart) + " FROM scans ORDER BY started"),
              "0,900,1200");
}

TEST_F(PostgresStoreTest, SessionsAreNamedAndAWriteHeldUpEndsAtItsStatementTimeout) {
    auto writer = Open();
    ASSERT_TRUE(writer);
    StoreStatus status;
    // The same database by URL, which libpq's connection strings may be as well.
    auto reader =
        PostgresInventoryStore::Open(Server().Url(backend_->Database()), Access::kReadOnly, status);
    ASSERT_TRUE(reader) << status.message;
    // Left open at the end: the quoted session name is added at each use.
    const std::string sessions = "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '" +
                                 backend_->Database() + "' AND application_name = ";
    // The writer and the reader. The count is limited to this test's database, so sessions
    // elsewhere on the server do not matter.
    EXPECT_EQ(Sql(sessions + "'nodulexd'"), "2");
    // A connection string's own settings win over the store's.
    auto named = PostgresInventoryStore::Open(
        backend_->ConnInfo() + " application_name=site-lab options='-c statement_timeout=1s'",
        Access::kWrite, status);
    ASSERT_TRUE(named) << status.message;
    EXPECT_EQ(Sql(sessions + "'site-lab'"), "1");

    // Another session holds the table: the write gives up when its statement times out.
    PGconn* holder = PQconnectdb(backend_->ConnInfo().c_str());
    // PQexec returns the result of the last statement, here the LOCK. The transaction is left open
    // on purpose, since a table lock lasts until its transaction ends, and this mode conflicts
    // with all others, plain reads included.
    PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE scans IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK) << PQerrorMessage(holder);
    PQclear(locked);
    SiteState state;
    status = testing::WriteDerivedScan(*named, state, "lab", kStart, {Row("10.0.0.1", "")});
    EXPECT_EQ(status.fault, StoreFault::kBusy) << status.message;
    // Closing the connection makes the server roll back the open transaction, which lets go of the
    // lock. The same store then has to manage the same scan, so a timeout must not leave its
    // session unusable.
    PQfinish(holder);
    status = testing::WriteDerivedScan(*named, state, "lab", kStart, {Row("10.0.0.1", "")});
    EXPECT_TRUE(status.ok()) << status.message;
}

TEST_F(PostgresStoreTest, NoMessageNorNameHoldsThePassword) {
    std::string error;
    PostgresServer::Options options;
    // A server of its own, because this test needs roles to be asked for their password. The
    // superuser still logs in without one, so the set-up statements need none.
    options.passwordsForRoles = true;
    auto server = PostgresServer::Start(options, error);
    ASSERT_TRUE(server) << error;
    const std::string password = "Pa55-w0rd-9271";
    ASSERT_TRUE(server->CreateRole("daemon", password));
    // The first Open to write finds an empty database and has to make the tables as this role,
    // which therefore needs more than the right to log in.
    ASSERT_TRUE(server->RunSql("nodulex", "ALTER DATABASE nodulex OWNER TO daemon"));
    const std::string good = server->ConnInfo("nodulex", "daemon") + " password=" + password;
    // The wrong password contains the right one, so one search for the right one finds either of
    // them in a message.
    const std::string wrong = server->ConnInfo("nodulex", "daemon") + " password=" + password + "x";
    // The part after the @ is left empty and the socket folder is given as the host parameter,
    // since a path with slashes does not fit in the host's place.
    const std::string url = "postgresql://daemon:" + password +
                            "@/nodulex?host=" + server->SocketDir() +
                            "&port=" + std::to_string(server->Port());

    StoreStatus status;
    EXPECT_FALSE(PostgresInventoryStore::Open(wrong, Access::kWrite, status));
    EXPECT_EQ(status.fault, StoreFault::kCannotOpen) << status.message;
    EXPECT_EQ(status.message.find(password), std::string::npos) << status.message;
    EXPECT_NE(status.message.find("password authentication failed"), std::string::npos)
        << status.message;
    // No password is given at all here, which has to end in the same fault as a wrong one but with
    // a message that speaks of the password file.
    EXPECT_FALSE(PostgresInventoryStore::Open(server->ConnInfo("nodulex", "daemon"), Access::kWrite,
                                              status));
    EXPECT_EQ(status.fault, StoreFault::kCannotOpen) << status.message;
    EXPECT_NE(status.message.find("password file"), std::string::npos) << status.message;

    for (const std::string& conninfo : {good, url}) {
        auto store = PostgresInventoryStore::Open(conninfo, Access::kWrite, status);
        ASSERT_TRUE(store) << status.message;
        PostgresStoreOpener opener(conninfo);
        EXPECT_EQ(opener.Name().find(password), std::string::npos) << opener.Name();
        // The same text is expected for both forms, so a URL has to be taken apart and cannot
        // simply be repeated as the name. It also needs the server's folder to lie under /tmp.
        EXPECT_NE(opener.Name().find("dbname=nodulex user=daemon host=/tmp/"), std::string::npos)
            << opener.Name();
        SiteState state;
        // A lost server makes the store report a connection failure, another place where the
        // connection string could slip into a message. The server is started again for the next
        // round.
        ASSERT_TRUE(server->Stop());
        status = testing::WriteDerivedScan(*store, state, "lab", kStart, {Row("10.0.0.1", "")});
        EXPECT_EQ(status.fault, StoreFault::kUnreachable) << status.message;
        EXPECT_EQ(status.message.find(password), std::string::npos) << status.message;
        ASSERT_TRUE(server->StartAgain());
    }
}

}  // namespace
}  // namespace nodulex::history
