// The COPY way of the PostgreSQL store's writes: its text lines, the merge statements derived
// from the one-row statements, and, on a server of the test's own, that a merge leaves the
// tables as the one-row statements run one after another do.
#include "history/postgres_copy.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "history/change_derivation.h"
#include "history/history_fixture.h"
#include "history/postgres_inventory_store.h"
#include "history/schema.h"
#include "history/store_backends.h"

namespace nodulex::history {
namespace {

// Each case writes its fields with Field, ends the line with EndInto and compares the raw text.
// Tab, newline, carriage return and backslash come out as backslash escapes, since in COPY's text
// format they would otherwise end a field, end a row or start an escape. Quotes and UTF-8 bytes
// pass through untouched.
TEST(CopyLine, EscapesWhatTheTextFormatWouldReadOtherwise) {
    struct Case {
        std::vector<std::string> fields;
        std::string line;
    };
    // An empty field stays empty and never turns into the NULL marker, so one empty field gives
    // just a newline and two give one tab and a newline. A value that really is the text \N gets
    // its backslash doubled, which keeps it from being read as NULL; \. is doubled likewise, so it
    // cannot be read as the end of the data.
    const std::vector<Case> cases = {
        {{"a", "b"}, "a\tb\n"},
        {{""}, "\n"},
        {{"", ""}, "\t\n"},
        {{"tab\there"}, "tab\\there\n"},
        {{"new\nline", "cr\r"}, "new\\nline\tcr\\r\n"},
        {{"back\\slash", "\\N", "\\."}, "back\\\\slash\t\\\\N\t\\\\.\n"},
        {{"caf\xC3\xA9 'quoted' \"x\""}, "caf\xC3\xA9 'quoted' \"x\"\n"},
    };
    for (const Case& c : cases) {
        // Starting from a filled buffer shows that EndInto appends its line and leaves earlier
        // lines alone. The one CopyLine object can then serve many rows, as it does in Copied
        // below.
        std::string data = "before\n";
        CopyLine line;
        for (const std::string& field : c.fields) {
            line.Field(field);
        }
        line.EndInto(data);
        EXPECT_EQ(data, "before\n" + c.line) << c.line;
    }
}

// Kinds hold one letter for each parameter, t for text and i for an integer. A statement that
// cannot be turned into a merge gives a result that tests false.
TEST(CopyStatements, AreRefusedForWhatNoMergeCanDo) {
    struct Case {
        std::string_view sql;
        std::string_view kinds;
    };
    const std::vector<Case> cases = {
        {"UPDATE hosts SET ip = $1", "t"},
        {"INSERT INTO t (a) SELECT $1", "t"},
        {"INSERT INTO t (a, b) VALUES ($1)", "t"},            // columns and values differ
        {"INSERT INTO t (a) VALUES ($2)", "t"},               // beyond the kinds
        {"INSERT INTO t (a) VALUES ($0)", "t"},               // no such parameter
        {"INSERT INTO t (a) VALUES ($)", "t"},                // no number
        {"INSERT INTO t (a) VALUES ($1", "t"},                // unbalanced
        {"INSERT INTO t (a) VALUES ($1) RETURNING id", "t"},  // which row answered?
        {"INSERT INTO t (a) VALUES ($1) ON CONFLICT (a) DO UPDATE SET a = $1", "t"},
        {"INSERT INTO t (a) VALUES ($1)", "x"},  // no such kind
        {"INSERT INTO t (a) VALUES ($1)", ""},
        {"INSERT INTO t (a) VALUES ($1)",
         std::string_view("tttttttttttttttttttttttttttttttttttttttttttttttttttt")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CopyStatementsFor(c.sql, c.kinds)) << c.sql << " / " << c.kinds;
    }
    // The parameters are used out of order here to show that the number and not the position picks
    // the staging column: $2 becomes i.p2 for a, and lower($1) becomes lower(i.p1) for b. The
    // kinds "ti" give p1 the type TEXT and p2 BIGINT.
    const auto plain = CopyStatementsFor("INSERT INTO t (a, b) VALUES ($2, lower($1))", "ti");
    ASSERT_TRUE(plain);
    // The kinds are part of the table's name, so statements with equal kinds share one table per
    // session. Its rows vanish at commit, so the COPY and the merge must run in the same
    // transaction.
    EXPECT_EQ(plain->start,
              "CREATE TEMPORARY TABLE IF NOT EXISTS pg_temp.nodulex_copy_ti (ord BIGINT NOT NULL, "
              "p1 TEXT NOT NULL, p2 BIGINT NOT NULL) ON COMMIT DELETE ROWS; COPY "
              "pg_temp.nodulex_copy_ti FROM STDIN");
    // The $1 left in the merge is not a parameter of the original statement: it is the lowest ord
    // to take. Ordering by ord makes the rows go in by item order, as separate statements would
    // put them in.
    EXPECT_EQ(
        plain->merge,
        "WITH i AS (SELECT * FROM pg_temp.nodulex_copy_ti WHERE ord >= $1), e AS (SELECT i.ord, "
        "i.p2 AS a, lower(i.p1) AS b FROM i) INSERT INTO t (a, b) SELECT e.a, e.b FROM e "
        "ORDER BY e.ord");
}

// A connection of the test's own, in blocking mode.
struct Connection {
    explicit Connection(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {
        // Silences server notices, such as the one for a staging table that already exists, which
        // comes when two statements of the same kinds use this connection.
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
    }
    ~Connection() { PQfinish(conn); }
    // The destructor finishes the connection, so a copy would finish it twice.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes ownership of the result and clears it whatever its status. A mismatch is recorded as a
    // test failure without stopping the test, so the caller decides from the return value whether
    // to go on.
    bool Ok(PGresult* result, ExecStatusType want) {
        const bool ok = PQresultStatus(result) == want;
        EXPECT_TRUE(ok) << PQresultErrorMessage(result);
        PQclear(result);
        return ok;
    }

    PGconn* conn;
};

// One statement's items: the values of its parameters, as text.
using Items = std::vector<std::vector<std::string>>;

// The reference way: outside a transaction block, so each item commits on its own before the next
// is run. Parameter types are left to the server, and the pointers borrow from the item's strings,
// which outlive the call.
void OneByOne(Connection& c, std::string_view sql, const Items& items) {
    const std::string text(sql);
    for (const auto& item : items) {
        std::vector<const char*> values;
        for (const std::string& value : item) {
            values.push_back(value.c_str());
        }
        PGresult* result = PQexecParams(c.conn, text.c_str(), static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0);
        // A statement with a RETURNING clause answers with tuples even when it succeeds as a
        // write, so both statuses count as success.
        EXPECT_TRUE(PQresultStatus(result) == PGRES_COMMAND_OK ||
                    PQresultStatus(result) == PGRES_TUPLES_OK)
            << PQresultErrorMessage(result);
        PQclear(result);
    }
}

// The first column of each answer row, by its item.
std::vector<std::string> Copied(Connection& c, std::string_view sql, std::string_view kinds,
                                const Items& items) {
    const auto statements = CopyStatementsFor(sql, kinds);
    EXPECT_TRUE(statements) << sql;
    std::vector<std::string> answers(items.size());
    // The explicit BEGIN keeps the staged rows until the merge has read them. On a refused
    // statement or a failed start the answers come back empty, one for each item.
    if (!statements || !c.Ok(PQexec(c.conn, "BEGIN"), PGRES_COMMAND_OK) ||
        !c.Ok(PQexec(c.conn, statements->start.c_str()), PGRES_COPY_IN)) {
        return answers;
    }
    std::string data;
    CopyLine line;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The item's index goes first as ord, ahead of its parameters, so item 2 becomes a line
        // starting with 2 and a tab. The merge hands the same number back to tell which item a row
        // answers.
        line.Field(std::to_string(i));
        for (const std::string& value : items[i]) {
            line.Field(value);
        }
        line.EndInto(data);
    }
    // The connection blocks, so the waiting callback has nothing to wait for and just says to go
    // on.
    EXPECT_TRUE(SendCopyData(c.conn, data, [](short) { return true; }));
    // The first result carries the COPY's own outcome; the next call fetches the null that marks
    // the command as finished. PQclear accepts null.
    c.Ok(PQgetResult(c.conn), PGRES_COMMAND_OK);
    PQclear(PQgetResult(c.conn));
    // Indexes start at 0, so this takes in all the staged rows.
    const char* first = "0";
    PGresult* merged =
        PQexecParams(c.conn, statements->merge.c_str(), 1, nullptr, &first, nullptr, nullptr, 0);
    EXPECT_TRUE(PQresultStatus(merged) == PGRES_TUPLES_OK ||
                PQresultStatus(merged) == PGRES_COMMAND_OK)
        << PQresultErrorMessage(merged) << "\n"
        << statements->merge;
    // Answers are placed by the ord in column 0 and not by the order of the rows. A merge that
    // returns no rows leaves the answers as empty strings.
    for (int row = 0; row < PQntuples(merged); ++row) {
        const std::size_t at = std::stoul(PQgetvalue(merged, row, 0));
        if (at < answers.size()) {
            answers[at] = PQgetvalue(merged, row, 1);
        }
    }
    PQclear(merged);
    // The commit also empties the staging table, so the next call with the same kinds can number
    // its items from 0 again.
    c.Ok(PQexec(c.conn, "COMMIT"), PGRES_COMMAND_OK);
    return answers;
}

struct Upsert {
    std::string_view sql;
    std::string_view kinds;
    std::string_view table;
    int keys;                  // its first parameters name the row
    std::string_view columns;  // what to compare, beside the keys
};

// Values for item `item` of round `round`: the keys stay from round to round, the rest
// changes; text with what COPY's format and the server must carry unchanged.
std::vector<std::string> ItemOf(const Upsert& u, int item, int round) {
    std::vector<std::string> values;
    for (std::size_t k = 0; k < u.kinds.size(); ++k) {
        // Integers leave a gap of ten between items: item 1 gives 1010 in round 0 and 1011 in
        // round 1, while a key stays 1010. Thus a round changes values without making two items
        // alike.
        const bool key = static_cast<int>(k) < u.keys;
        // Parameters 0, 3, 6 and so on carry a tab, a backslash and N, a newline and a quote when
        // they are text, so the first key already has them in it.
        const std::string hostile = k % 3 == 0 ? "\t\\N\n'" : "";
        if (u.kinds[k] == 'i') {
            values.push_back(std::to_string(1000 + item * 10 + (key ? 0 : round)));
        } else if (key) {
            values.push_back("v" + std::to_string(item) + hostile);
        } else if (round == 1 && k % 4 == 1) {
            values.emplace_back();  // what an upsert may keep from before
        } else {
            values.push_back("v" + std::to_string(item) + "-r" + std::to_string(round) + hostile);
        }
    }
    return values;
}

// Two databases get the same starting rows; then one takes the second batch statement by statement
// and the other through Copied. Equal dumps show that the merge has the same effect.
TEST(CopyMerge, LeavesEveryUpsertsTableAsItsOneRowStatementsOneAfterAnother) {
    NODULEX_SKIP_WITHOUT_POSTGRES();
    testing::PostgresBackend single;
    testing::PostgresBackend copied;
    if (const std::string why = single.Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // The returned store is dropped at once. Opening for writing is what readies the tables that
    // the raw statements below need.
    for (testing::PostgresBackend* backend : {&single, &copied}) {
        StoreStatus status;
        ASSERT_TRUE(PostgresInventoryStore::Open(backend->ConnInfo(),
                                                 PostgresInventoryStore::Access::kWrite, status))
            << status.message;
    }
    // Both sighting statements have the same kinds, so on the merging connection they go through
    // the same staging table, the second finding it already made.
    const std::vector<Upsert> upserts = {
        {sql::kUpsertSighting, "ttttttitttt", "sightings", 6,
         "first_seen, last_seen, times_seen, heard, mdns_name, services, device_kind, ipv6"},
        {sql::kUpsertHeardSighting, "ttttttitttt", "sightings", 6,
         "first_seen, last_seen, times_seen, heard, mdns_name, services, device_kind, ipv6"},
        {sql::kUpsertHost, "tttttttiiiiitttttt", "hosts", 2,
         "mac, ip, vendor, netbios_name, host_name, first_seen, last_seen, missed_scans, gone, "
         "random, dhcp_name, vendor_class, mdns_name, services, device_kind, ipv6"},
        {sql::kUpsertAddress, "tttitti", "addresses", 2,
         "mac, since, conflict, former_mac, steady_scans"},
    };
    Connection one(single.ConnInfo());
    Connection many(copied.ConnInfo());
    for (const Upsert& u : upserts) {
        SCOPED_TRACE(u.sql);
        // Items 0-2 are there before; 1-2 are updated by the merge, 3-5 new.
        Items before;
        Items after;
        for (int item = 0; item < 3; ++item) {
            before.push_back(ItemOf(u, item, 0));
        }
        for (int item = 1; item < 6; ++item) {
            after.push_back(ItemOf(u, item, 1));
        }
        // Both sides are seeded the one-row way, so a difference in the dumps can come only from
        // the second batch.
        OneByOne(one, u.sql, before);
        OneByOne(many, u.sql, before);
        OneByOne(one, u.sql, after);
        const std::vector<std::string> answers = Copied(many, u.sql, u.kinds, after);
        // Columns are named one by one, so a sighting's id is not compared. The sort starts with
        // the compared columns and makes the text independent of the physical order of rows.
        const std::string dump = "SELECT * FROM (SELECT " + std::string(u.columns) + ", " +
                                 (u.keys == 6 ? "site, mac, ip, vendor, netbios_name, host_name"
                                  : u.table == "hosts" ? "site, host_key"
                                                       : "site, ip") +
                                 " FROM " + std::string(u.table) + ") t ORDER BY 1, 2, 3, 4, 5";
        EXPECT_EQ(copied.Sql(dump), single.Sql(dump));
        // Two empty tables would compare equal too, so this makes sure that something was written.
        EXPECT_NE(single.Sql("SELECT COUNT(*) FROM " + std::string(u.table)), "0");
        if (u.table == "sightings") {
            // Each answer is its own item's sighting.
            for (std::size_t i = 0; i < after.size(); ++i) {
                // Value 1 of an item is its mac, free of special characters: answers[0] belongs to
                // item 1 and must name the sighting whose mac is "v1".
                EXPECT_EQ(copied.Sql("SELECT mac FROM sightings WHERE id = " + answers[i]),
                          after[i][1]);
            }
        }
        for (testing::PostgresBackend* backend : {&single, &copied}) {
            // The next statement may use the same table and keys, as the two for sightings do.
            // Rows left behind would turn its first inserts into updates.
            backend->Sql("DELETE FROM " + std::string(u.table));
        }
    }
}

// A role that may not make temporary tables (the database's owner revoked TEMPORARY from
// PUBLIC) writes statement by statement, and the store holds exactly what COPY leaves.
TEST(CopyMerge, AWriterWithoutTemporaryTablesWritesWhatCopyWrites) {
    NODULEX_SKIP_WITHOUT_POSTGRES();
    testing::PostgresBackend withCopy;
    testing::PostgresBackend without;
    if (const std::string why = withCopy.Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::vector<SiteState> states;
    for (testing::PostgresBackend* backend : {&withCopy, &without}) {
        StoreStatus status;
        // Opened first with the default login, so that the tables are there before the writer role
        // is granted its rights on them.
        ASSERT_TRUE(PostgresInventoryStore::Open(backend->ConnInfo(),
                                                 PostgresInventoryStore::Access::kWrite, status))
            << status.message;
        const std::string role = "writer_" + backend->Database();
        ASSERT_TRUE(backend->Server().CreateRole(role));
        ASSERT_TRUE(backend->Server().GrantWriter(backend->Database(), role));
        if (backend == &without) {
            // PostgreSQL grants TEMPORARY to PUBLIC on a new database, and the role holds it
            // through that alone. It is taken away before the writer's store opens.
            backend->Sql("REVOKE TEMPORARY ON DATABASE " + backend->Database() + " FROM PUBLIC");
        }
        auto store = PostgresInventoryStore::Open(backend->ConnInfo(role),
                                                  PostgresInventoryStore::Access::kWrite, status);
        ASSERT_TRUE(store) << status.message;
        // Carried from scan to scan: the second scan's changes are derived against what the first
        // left here.
        SiteState state;
        // Two scans in one store's life, the second with a move, a new host and one gone.
        const std::vector<std::vector<ScanRow>> scans = {
            {testing::Row("10.0.0.1", "0050-5600-0001", "a\tb.test", "A\\1"),
             testing::Row("10.0.0.2", "0050-5600-0002", "b\n.test"),
             testing::Row("10.0.0.2", "0050-5600-0002", "b\n.test", "", 2)},
            {testing::Row("10.0.0.3", "0050-5600-0001", "a\tb.test", "A\\1"),
             testing::Row("10.0.0.4", "0050-5600-0004", "d.test")},
        };
        for (std::size_t i = 0; i < scans.size(); ++i) {
            ASSERT_TRUE(testing::WriteDerivedScan(*store, state, "site",
                                                  1'700'000'000 + static_cast<Seconds>(i) * 300,
                                                  scans[i], 1)
                            .ok());
        }
        SiteState stored;
        ASSERT_TRUE(store->LoadSite("site", stored).ok());
        // What is read back must match the state kept in memory, for each backend by itself,
        // before the two are compared with each other.
        EXPECT_EQ(stored, state);
        states.push_back(stored);
    }
    EXPECT_EQ(states[0], states[1]);
    // Proves that the two stores really ran under different rights; with equal ones the
    // comparisons would say nothing about the way without COPY.
    EXPECT_EQ(without.Sql("SELECT has_database_privilege('writer_" + without.Database() + "', '" +
                          without.Database() + "', 'TEMPORARY')"),
              "f");
    EXPECT_EQ(withCopy.Sql("SELECT has_database_privilege('writer_" + withCopy.Database() + "', '" +
                           withCopy.Database() + "', 'TEMPORARY')"),
              "t");
    // The dumps here sort by id where there is no better order but do not select it, so the two
    // ways may use up id numbers differently while the order of the rows must agree.
    const std::string rows =
        "SELECT started, row_index, section, ip, mac, vendor, netbios_name, host_name FROM "
        "scan_row_details ORDER BY started, row_index";
    const std::string changes =
        "SELECT kind, host_key, mac, ip, old_mac, old_ip, seen_at FROM changes ORDER BY id";
    const std::string sightings =
        "SELECT mac, ip, netbios_name, host_name, first_seen, last_seen, times_seen FROM "
        "sightings ORDER BY id";
    for (const std::string& dump : {rows, changes, sightings}) {
        EXPECT_EQ(without.Sql(dump), withCopy.Sql(dump)) << dump;
        EXPECT_NE(withCopy.Sql(dump), "") << dump;
    }
}

// The write of a scan with changes ends with the commit in the same exchange as the order
// lock's taking: when its answer never comes, the scan may be stored, and its second delivery
// stores it exactly once.
TEST(CopyMerge, AScanWhoseCommitIsLeftUnansweredIsStoredOnceWhenSentAgain) {
    NODULEX_SKIP_WITHOUT_POSTGRES();
    testing::PostgresBackend backend;
    if (const std::string why = backend.Unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    StoreStatus status;
    // The short limit of 1.5 seconds keeps the wait for the held lock brief.
    auto store =
        PostgresInventoryStore::Open(backend.ConnInfo(), PostgresInventoryStore::Access::kWrite,
                                     status, std::chrono::milliseconds{1500});
    ASSERT_TRUE(store) << status.message;
    constexpr Seconds kFirst = 1'700'000'000;
    SiteState state;
    ASSERT_TRUE(testing::WriteDerivedScan(*store, state, "site", kFirst,
                                          {testing::Row("10.0.0.1", "0050-5600-0001"),
                                           testing::Row("10.0.0.2", "0050-5600-0002")})
                    .ok());
    ScanRecord scan{
        "site",
        kFirst + 300,
        kFirst + 305,
        "Network(s) - 10.0.0.0",
        {testing::Row("10.0.0.3", "0050-5600-0001"), testing::Row("10.0.0.2", "0050-5600-0002")},
        {},
        false};
    scan.rows[0].rowNumber = 1;
    scan.rows[1].rowNumber = 2;
    const Derivation d = DeriveChanges(state, scan.rows, scan.started, 3);
    // Without changes the write would not take the order lock, and the holder below would not
    // delay it.
    ASSERT_FALSE(d.changes.empty());

    // Another session holds the order of the changes: the write waits for it past its limit.
    Connection holder(backend.ConnInfo());
    // A session-level lock, so it outlasts its statement and is held until the unlock below or the
    // end of the connection, which also frees it if an assertion ends the test early.
    ASSERT_TRUE(holder.Ok(PQexec(holder.conn, "SELECT pg_advisory_lock(x'4E6F64756C6579'::bigint)"),
                          PGRES_TUPLES_OK));
    const StoreStatus lost =
        store->WriteScan({scan, d.changes, d.hosts, d.addresses, false, d.historyTime});
    // The writer cannot tell a lost commit from a late one, so the status must report both the
    // fault and that the scan may be stored.
    EXPECT_EQ(lost.fault, StoreFault::kUnreachable) << lost.message;
    EXPECT_TRUE(lost.mayBeStored);
    // Must come before the deliveries below, which need the same lock.
    ASSERT_TRUE(holder.Ok(PQexec(holder.conn, "SELECT pg_advisory_unlock_all()"), PGRES_TUPLES_OK));

    // The fifth field is now true, marking a repeated delivery. The first round meets a scan that
    // may or may not be stored, the second one that surely is; both must succeed.
    for (int delivery = 0; delivery < 2; ++delivery) {
        const StoreStatus again =
            store->WriteScan({scan, d.changes, d.hosts, d.addresses, true, d.historyTime});
        ASSERT_TRUE(again.ok()) << again.message;
    }
    // Two scans of two rows each: the one at kFirst and this one, in spite of three deliveries.
    EXPECT_EQ(backend.Sql("SELECT COUNT(*) FROM scans"), "2");
    EXPECT_EQ(backend.Sql("SELECT COUNT(*) FROM scan_rows"), "4");
    // The start time, kFirst + 300, singles out this scan's changes from those of the first.
    EXPECT_EQ(
        backend.Sql("SELECT COUNT(*) FROM changes WHERE seen_at = " + std::to_string(scan.started)),
        std::to_string(d.changes.size()));
    SiteState stored;
    ASSERT_TRUE(store->LoadSite("site", stored).ok());
    // The derivation is applied to the kept state just once, so a delivery that had counted twice
    // in the stored hosts would show as a difference.
    ApplyDerivation(state, d);
    EXPECT_EQ(stored.hosts, state.hosts);
}

}  // namespace
}  // namespace nodulex::history
