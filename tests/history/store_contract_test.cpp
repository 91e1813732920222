// What every inventory store does alike, run against each of them: an SQLite file, and a
// database of a PostgreSQL server of the test's own, with plain tables and with monthly
// partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "history/change_derivation.h"
#include "history/history_fixture.h"
#include "history/inventory_recorder.h"
#include "history/store_backends.h"

namespace nodulex::history {
namespace {

using testing::Row;

// The three MACs sort in the order A, B, C, and a host that has a MAC goes by it as its identity.
// Expected texts such as "new 0050-5600-000a" spell kA out, as do the SQL of the upgrade tests and
// the watch cases, so a constant changed here has to be changed in those literals too.
constexpr char kA[] = "0050-5600-000a";
constexpr char kB[] = "0050-5600-000b";
constexpr char kC[] = "0050-5600-000c";
constexpr Seconds kDay = 24 * 60 * 60;
// Tests give their times as offsets from this one. The upgrade tests hold it as a literal in their
// SQL, 1700000000 with 1700000005 as the end of a five-second scan, and then compare what the
// store loads with kStart, so the two have to stay equal.
constexpr Seconds kStart = 1'700'000'000;

// The value picks the backend in SetUp, the text in PrintTo and the name suffix at the end of the
// file. In all three places the last choice is a fallback: a value added here without a branch of
// its own would run against PostgresBackend, print as "PostgreSQL partitioned" and ask for the
// suffix "PartitionedPostgres" a second time.
enum class Kind { kSqlite, kPostgres, kPartitionedPostgres };

// GoogleTest finds this by argument-dependent lookup when it prints a test's parameter, so it has
// to stay in the namespace of Kind. Without it a failure would show the parameter as raw bytes or
// a number.
void PrintTo(Kind kind, std::ostream* out) {
    *out << (kind == Kind::kSqlite     ? "SQLite"
             : kind == Kind::kPostgres ? "PostgreSQL"
                                       : "PostgreSQL partitioned");
}

// GoogleTest makes a new fixture object for each test and parameter, so each run has a backend,
// and with it a database, of its own. A test writes and reads through the InventoryStore from
// Open, and looks past it with Sql and Run, which go straight to the same database. What a store
// writes is thus checked both as the store gives it back and as it lies in the tables.
class StoreContractTest : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (GetParam() == Kind::kSqlite) {
            backend_ = std::make_unique<testing::SqliteBackend>();
        } else if (GetParam() == Kind::kPartitionedPostgres) {
            // This backend converts the tables inside its first Open for writing, after the schema
            // has been brought up. A test that puts an old schema in by hand therefore has it
            // upgraded first and partitioned next, within one call, and needs no branch of its
            // own.
            backend_ = std::make_unique<testing::PartitionedPostgresBackend>();
        } else {
            backend_ = std::make_unique<testing::PostgresBackend>();
        }
        // Unavailable gives "" when the store can be had. A skip in SetUp keeps GoogleTest from
        // running the test's body, so no test goes on to Open with a backend that has no server or
        // no folder behind it.
        if (const std::string why = backend_->Unavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    // Opens the test's one database, so a second call gives another connection to the same data,
    // not a new store. The function returns a value, which rules out ASSERT here: a failure is
    // recorded and the caller gets whatever the backend returned, which may be null. That is why
    // callers check the pointer before they use it.
    std::unique_ptr<InventoryStore> Open(bool readOnly = false) {
        StoreStatus status;
        auto store = backend_->Open(readOnly, status);
        EXPECT_TRUE(status.ok()) << status.message;
        return store;
    }
    // Gives the first column of the rows, joined by commas, so queries that check several columns
    // glue them into one with ||. A query that fails comes back as "" too, just like one without
    // rows; an expected "" would prove little, and the counts here are written as "0".
    std::string Sql(const std::string& query) const { return backend_->Sql(query); }
    // `state` is both what the changes are derived from and what the next scan of the site goes on
    // from. Pass the same object for each scan of one site, in order, and a separate one for each
    // site; after the writes it can be compared with what LoadSite reads back.
    static StoreStatus WriteScan(InventoryStore& store, SiteState& state, const std::string& site,
                                 Seconds started, std::vector<ScanRow> rows) {
        return testing::WriteDerivedScan(store, state, site, started, std::move(rows));
    }

    // Outlives the stores of a test: those are locals of the test's body and are closed at its
    // end, before the fixture goes and the backend removes its folder or drops its database.
    std::unique_ptr<testing::StoreBackend> backend_;
};

TEST_P(StoreContractTest, ScansComeBackAsTheirRowsTheHostsAndTheStateToDeriveFrom) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState state;
    // The last argument is the section, 0 for the scanner's own row; the other rows leave it out
    // and come back with section 1 in the query below.
    ScanRow own = Row("10.0.0.2", kC, "scanner.lan", "", 0);
    own.vendor = "VMware, Inc.";
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart,
                          {own, Row("10.0.0.10", kA, "pc10.lan", "PC10"), Row("10.0.0.9", kB)})
                    .ok());
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart + 300,
                          {own, Row("10.0.0.11", kA, "pc10.lan", "PC10"), Row("10.1.0.5", "")})
                    .ok());

    SiteState loaded;
    ASSERT_TRUE(store->LoadSite("lab", loaded).ok());
    EXPECT_EQ(loaded, state);
    SiteState other;
    // A site that was never written is no failure: the call succeeds and leaves a state without
    // hosts, which is what a site's first scan starts from.
    ASSERT_TRUE(store->LoadSite("elsewhere", other).ok());
    EXPECT_TRUE(other.hosts.empty());

    // Rows as the reports had them, each scan's own, with its section.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "2");
    EXPECT_EQ(Sql("SELECT ip || ' ' || mac || ' ' || section || ' ' || host_name FROM "
                  "scan_row_details WHERE started = " +
                  std::to_string(kStart) + " ORDER BY row_index"),
              "10.0.0.2 0050-5600-000c 0 scanner.lan,10.0.0.10 0050-5600-000a 1 pc10.lan,"
              "10.0.0.9 0050-5600-000b 1 ");
    EXPECT_EQ(Sql("SELECT vendor FROM scan_row_details WHERE ip = '10.0.0.2' LIMIT 1"),
              "VMware, Inc.");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scan_rows"), "6");
    // The scanner's row is the same sighting in both scans: stored once, seen twice.
    EXPECT_EQ(Sql("SELECT times_seen FROM sightings WHERE ip = '10.0.0.2'"), "2");

    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::nullopt, hosts).ok());
    std::vector<std::string> order;
    for (const HostRecord& h : hosts) {
        order.push_back(h.host.ip);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.2", "10.0.0.9", "10.0.0.11", "10.1.0.5"}));
    EXPECT_EQ(hosts[2].host.firstSeen, kStart);
    EXPECT_EQ(hosts[2].host.lastSeen, kStart + 300);
    EXPECT_EQ(hosts[1].host.missedScans, 1);
}

TEST_P(StoreContractTest, NamesFromTheNetworkAreStoredAsTheyCame) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState state;
    // The quote and bracket would end a literal and a value list if a store pasted the text into
    // its SQL. The second name carries the placeholder forms of both databases, $1 as well as ?1,
    // :a and @b, which must be left alone inside a bound value. The site's name has a quote for
    // the same reason.
    const std::string hostile = "x'); DROP TABLE hosts; --";
    const std::string quoted = "O'Brien \"$1\" ?1 :a @b";
    ASSERT_TRUE(WriteScan(*store, state, "l'ab", kStart,
                          {Row("10.0.0.10", kA, hostile.c_str(), quoted.c_str())})
                    .ok());
    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::string("l'ab"), hosts).ok());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].site, "l'ab");
    EXPECT_EQ(hosts[0].host.hostName, hostile);
    EXPECT_EQ(hosts[0].host.netbiosName, quoted);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM hosts"), "1") << "the table is there";

    // Bytes that are no UTF-8 (a NetBIOS name in a DOS code page), a NUL, and characters of
    // every length come back as they went in; UTF-8 is stored as such.
    ScanRow odd = Row("10.0.0.11", kB);
    odd.netbiosName = "CAF\xC9-\x82\xFF\xC3";
    // The length is given because a std::string made from the literal alone would stop at the NUL
    // and hold three characters. The ten are "nul", the NUL itself and "inside".
    odd.hostName = std::string("nul\0inside", 10);
    odd.vendor = "\xEF\x9C\x80 \xEF\x9F\xBF \xE2\x82\xAC \xF0\x9F\x98\x80";
    ScanRow utf8 = Row("10.0.0.12", kC, "", "M\xC3\xBCller");
    ASSERT_TRUE(WriteScan(*store, state, "l'ab", kStart + 300, {odd, utf8}).ok());
    ASSERT_TRUE(store->Hosts(std::string("l'ab"), hosts).ok());
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[1].host.netbiosName, odd.netbiosName);
    EXPECT_EQ(hosts[1].host.hostName, odd.hostName);
    EXPECT_EQ(hosts[1].host.vendor, odd.vendor);
    HostHistory history;
    ASSERT_TRUE(store->HistoryOfMac(kB, std::nullopt, history).ok());
    ASSERT_EQ(history.sightings.size(), 1u);
    EXPECT_EQ(history.sightings[0].netbiosName, odd.netbiosName);
    // Read past the store, to show that valid UTF-8 lies in the table unchanged. For the bytes
    // that are no UTF-8 just the round trip through the store is checked, not the form in which
    // they are stored.
    EXPECT_EQ(Sql("SELECT netbios_name FROM hosts WHERE ip = '10.0.0.12'"), "M\xC3\xBCller");
}

TEST_P(StoreContractTest, HostsComeBySiteByteForByteThenByAddress) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Chosen so that a collation by language rules would order them differently from plain bytes.
    // By bytes 'L' comes before '_' and '_' before 'l'; "lab-B" comes before "lab-a" since 'B' is
    // lower than 'a'; and "lab-a" comes before the same name with a space after it, being its
    // prefix.
    std::vector<std::string> sites = {"lab-a", "Lab-b", "lab-B", "_lab", "lab-a "};
    for (const std::string& site : sites) {
        // A new state for each site. With one state for all of them, the second site's scan would
        // be derived as if the first site's hosts were already known there.
        SiteState state;
        ASSERT_TRUE(
            WriteScan(*store, state, site, kStart, {Row("10.0.0.20", kA), Row("10.0.0.3", kB)})
                .ok());
    }
    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::nullopt, hosts).ok());
    std::vector<std::string> got;
    for (const HostRecord& h : hosts) {
        got.push_back(h.site + " " + h.host.ip);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Lab-b 10.0.0.3", "Lab-b 10.0.0.20", "_lab 10.0.0.3",
                                             "_lab 10.0.0.20", "lab-B 10.0.0.3", "lab-B 10.0.0.20",
                                             "lab-a 10.0.0.3", "lab-a 10.0.0.20", "lab-a  10.0.0.3",
                                             "lab-a  10.0.0.20"}));
}

TEST_P(StoreContractTest, AScanDeliveredAgainIsStoredOnceAndAlikeScansAreEachStored) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState state;
    std::vector<ScanRow> rows = {Row("10.0.0.1", kA), Row("10.0.0.2", kB)};
    // This scan is put together by hand instead of through WriteScan, because the same write has
    // to be sent twice with one derivation. Its rows are therefore numbered here as well.
    rows[0].rowNumber = 1;
    rows[1].rowNumber = 2;
    const ScanRecord scan{"lab", kStart, kStart + 5, "Network(s) - 10.0.0.0", rows, {}, false};
    const Derivation d = DeriveChanges(state, scan.rows, scan.started, kDefaultGoneAfter);
    const ScanWrite write{scan, d.changes, d.hosts, d.addresses};
    ASSERT_TRUE(store->WriteScan(write).ok());
    // Its answer was lost; the same scan comes again.
    ScanWrite again = write;
    // The flag tells the store that this may be a repeat of a write whose answer was lost. The
    // store then finds the scan it already has and leaves everything as it was: two rows, two
    // `new` changes, and both sightings still seen once instead of twice.
    again.redelivery = true;
    const StoreStatus status = store->WriteScan(again);
    EXPECT_TRUE(status.ok()) << status.message;
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "1");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scan_rows"), "2");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM changes"), "2");
    EXPECT_EQ(Sql("SELECT times_seen FROM sightings ORDER BY ip"), "1,1");

    // Delivered again, another site's scan of the same time, a scan that ended at another
    // time, and one of the same second with other rows are other scans.
    const ScanRecord elsewhere{"office", kStart, kStart + 5, scan.networkLine, rows, {}, false};
    const ScanRecord longer{"lab", kStart, kStart + 6, scan.networkLine, rows, {}, false};
    std::vector<ScanRow> moved = rows;
    moved[1].ip = "10.0.0.3";
    const ScanRecord quick{"lab", kStart, kStart + 5, scan.networkLine, moved, {}, false};
    // These are sent with the redelivery flag too, so the flag alone must not make the store drop
    // a scan. Each differs from the stored one in a single thing: the site, the end time, or the
    // address of one row. One scan and these three make four.
    for (const ScanRecord* other : {&elsewhere, &longer, &quick}) {
        ASSERT_TRUE(store->WriteScan({*other, {}, {}, {}, true}).ok());
    }
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "4");
    // A first delivery is never taken for a repeated one: two scans of a small LAN within
    // one second may be alike in everything, and both are kept.
    ASSERT_TRUE(store->WriteScan({scan, {}, {}, {}}).ok());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans"), "5");
}

TEST_P(StoreContractTest, QueriesGiveChangesSinceATimeAndTheHistoryOfAMacOrAnAddress) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState lab;
    SiteState office;
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, office, "office", kStart + 10, {Row("10.9.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart + 300, {Row("10.0.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart + 600, {Row("10.0.0.2", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart + 900, {Row("10.0.0.1", kB)}).ok());

    std::vector<ChangeRecord> changes;
    // The time is inclusive: the move recorded at exactly kStart + 600 is part of the answer.
    ASSERT_TRUE(store->ChangesSince(kStart + 600, std::string("lab"), changes).ok());
    std::vector<std::string> got;
    for (const ChangeRecord& c : changes) {
        got.push_back(std::string(ChangeKindName(c.change.kind)) + " " + c.change.identity + " " +
                      std::to_string(c.at - kStart));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"moved 0050-5600-000a 600", "new 0050-5600-000b 900",
                                             "mac-changed 0050-5600-000b 900"}));
    ASSERT_TRUE(store->ChangesSince(kStart, std::nullopt, changes).ok());
    EXPECT_EQ(changes.size(), 5u) << "both sites";
    // Handed one at a time, the same changes in the same order.
    for (const SiteScope& scope : {SiteScope(), SiteScope("lab"), SiteScope("nowhere")}) {
        for (const Seconds since : {kStart, kStart + 600}) {
            std::vector<ChangeRecord> handed;
            ASSERT_TRUE(store
                            ->EachChangeSince(
                                since, scope,
                                [&](ChangeRecord&& change) { handed.push_back(std::move(change)); })
                            .ok());
            std::vector<ChangeRecord> listed;
            ASSERT_TRUE(store->ChangesSince(since, scope, listed).ok());
            // The ids are part of the compared text, so the two ways of reading must agree on
            // which rows they give and in which order, not merely on how many.
            const auto texts = [](const std::vector<ChangeRecord>& records) {
                std::vector<std::string> out;
                for (const ChangeRecord& r : records) {
                    out.push_back(std::to_string(r.id) + " " + r.site + " " + std::to_string(r.at) +
                                  " " + std::string(ChangeKindName(r.change.kind)) + " " +
                                  r.change.ip + " " + r.change.mac + " " + r.change.oldMac);
                }
                return out;
            };
            EXPECT_EQ(texts(handed), texts(listed))
                << scope.value_or("every site") << " " << since - kStart;
        }
    }

    HostHistory history;
    ASSERT_TRUE(store->HistoryOfMac(kA, std::string("lab"), history).ok());
    ASSERT_EQ(history.hosts.size(), 1u);
    EXPECT_EQ(history.hosts[0].host.ip, "10.0.0.2");
    ASSERT_EQ(history.sightings.size(), 2u);
    EXPECT_EQ(history.sightings[0].ip, "10.0.0.1");
    EXPECT_EQ(history.sightings[0].first, kStart);
    EXPECT_EQ(history.sightings[0].last, kStart + 300);
    EXPECT_EQ(history.sightings[0].scans, 2);
    EXPECT_EQ(history.sightings[1].ip, "10.0.0.2");
    // new, moved, and the address it had answering with another MAC.
    ASSERT_EQ(history.changes.size(), 3u);
    EXPECT_EQ(history.changes[2].change.kind, ChangeKind::kMacChanged);
    EXPECT_EQ(history.changes[2].change.oldMac, kA);
    ASSERT_TRUE(store->HistoryOfMac(kA, std::nullopt, history).ok());
    EXPECT_EQ(history.hosts.size(), 2u) << "one host per site";

    ASSERT_TRUE(store->HistoryOfAddress("10.0.0.1", std::nullopt, history).ok());
    ASSERT_EQ(history.hosts.size(), 1u) << "the host last seen there";
    EXPECT_EQ(history.hosts[0].host.identity, kB);
    EXPECT_EQ(history.sightings.size(), 2u) << "A, then B";
    std::vector<std::string> kinds;
    for (const ChangeRecord& c : history.changes) {
        kinds.emplace_back(ChangeKindName(c.change.kind));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"new", "moved", "new", "mac-changed"}));

    // Bounded as a page reads it: the first sightings, the newest changes in the order recorded.
    const auto text = [](const HostHistory& h) {
        std::string out;
        for (const HostRecord& r : h.hosts) {
            out += r.site + " " + r.host.identity + ";";
        }
        for (const Sighting& s : h.sightings) {
            out += s.ip + " " + std::to_string(s.first - kStart) + ";";
        }
        for (const ChangeRecord& c : h.changes) {
            out += std::string(ChangeKindName(c.change.kind)) + " " +
                   std::to_string(c.at - kStart) + ";";
        }
        return out;
    };
    // The pairs are the bound on sightings and the bound on changes. {1, 2} cuts both lists, {0,
    // 1} asks for no sightings at all, and {9, 9} is more than there is, so that the bounded
    // answer must equal the whole one. Hosts are not bounded.
    for (const HistoryBounds bounds :
         {HistoryBounds{1, 2}, HistoryBounds{0, 1}, HistoryBounds{9, 9}}) {
        for (const std::string& key : {std::string(kA), std::string("10.0.0.1")}) {
            for (const SiteScope& scope : {SiteScope(), SiteScope("lab")}) {
                const bool mac = key == kA;
                HostHistory whole;
                HostHistory bounded;
                ASSERT_TRUE((mac ? store->HistoryOfMac(key, scope, whole)
                                 : store->HistoryOfAddress(key, scope, whole))
                                .ok());
                ASSERT_TRUE((mac ? store->BoundedHistoryOfMac(key, scope, bounds, bounded)
                                 : store->BoundedHistoryOfAddress(key, scope, bounds, bounded))
                                .ok());
                // The whole history is cut here in memory as the bounded call should cut it:
                // sightings keep their front, changes their back. For kA in the lab with {1, 2},
                // three changes lose the first and keep `moved` and `mac-changed`. The min keeps
                // resize from adding empty sightings, and end() minus the bound from reaching
                // before begin() when fewer entries exist.
                whole.sightings.resize(std::min(whole.sightings.size(), bounds.sightings));
                whole.changes.erase(
                    whole.changes.begin(),
                    whole.changes.end() - static_cast<std::ptrdiff_t>(
                                              std::min(whole.changes.size(), bounds.changes)));
                EXPECT_EQ(text(bounded), text(whole))
                    << key << " " << scope.value_or("every site") << " " << bounds.sightings << "/"
                    << bounds.changes;
            }
        }
    }
}

// What a follower reads: after a change's id, each change once, in the order recorded, from a
// read-only store while another connection writes; a change of a kind this program does not know
// is passed over but still moves the place on.
TEST_P(StoreContractTest, ChangesAfterAnIdComeOnceInTheOrderRecordedWhileAnotherWrites) {
    // The writer has to open first: it creates the schema, and a read-only store does not bring
    // one up.
    auto writer = Open();
    auto reader = Open(true);
    ASSERT_TRUE(writer && reader);
    // Starts at -1 so that the 0 checked below, the place before the first change, must have been
    // set by the store.
    std::int64_t last = -1;
    ASSERT_TRUE(reader->LastChangeId(last).ok());
    EXPECT_EQ(last, 0);
    SiteState lab;
    SiteState office;
    ASSERT_TRUE(WriteScan(*writer, lab, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*writer, office, "office", kStart + 1, {Row("10.9.0.1", kB)}).ok());

    std::vector<ChangeRecord> changes;
    // `after` gets the id of the last change passed, and a follower hands it back as the start of
    // its next read. With nothing new the place stays where it was, as the second read below
    // shows; were it reset to 0, the follower would get everything again.
    std::int64_t after = 0;
    ASSERT_TRUE(reader->ChangesAfter(0, std::nullopt, changes, after).ok());
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].site, "lab");
    EXPECT_EQ(changes[1].site, "office");
    EXPECT_LT(changes[0].id, changes[1].id);
    EXPECT_EQ(after, changes[1].id);
    ASSERT_TRUE(reader->LastChangeId(last).ok());
    EXPECT_EQ(last, after);
    // The ids ChangesSince gives are the same places.
    std::vector<ChangeRecord> since;
    ASSERT_TRUE(reader->ChangesSince(kStart, std::nullopt, since).ok());
    ASSERT_EQ(since.size(), 2u);
    EXPECT_EQ(since[1].id, changes[1].id);

    std::int64_t next = 0;
    ASSERT_TRUE(reader->ChangesAfter(after, std::nullopt, changes, next).ok());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(next, after);

    ASSERT_TRUE(WriteScan(*writer, lab, "lab", kStart + 300, {Row("10.0.0.2", kA)}).ok());
    // Copies the `moved` row under a kind that has no ChangeKind. The copy gets a higher id than
    // the original, so the place reported by the next read lies beyond the one change that is
    // returned. If it stopped at that change, a follower would meet the unknown row again at each
    // read.
    ASSERT_TRUE(backend_->Run(
        "INSERT INTO changes (site, scan_id, seen_at, kind, host_key, mac, ip, vendor, "
        "netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name, answers) "
        "SELECT site, scan_id, seen_at, 'of-a-later-program', host_key, mac, ip, vendor, "
        "netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name, answers "
        "FROM changes WHERE kind = 'moved'"));
    ASSERT_TRUE(reader->ChangesAfter(after, std::string("lab"), changes, next).ok());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change.kind, ChangeKind::kMoved);
    EXPECT_GT(next, changes[0].id);  // the unknown kind's place
    ASSERT_TRUE(reader->ChangesAfter(after, std::string("office"), changes, next).ok());
    EXPECT_TRUE(changes.empty());

    // A wait ends by itself when nothing is written (a server that notifies says "read again"
    // once when it starts listening, for what came before).
    bool told = true;
    ASSERT_TRUE(reader->AwaitChanges(std::chrono::milliseconds(50), told).ok());
    ASSERT_TRUE(reader->AwaitChanges(std::chrono::milliseconds(50), told).ok());
    EXPECT_FALSE(told);
    // SQLite is left out because being told of a commit rests on the server's notifications. The
    // commit comes before the wait, so the notice is already on its way; the 30 seconds are the
    // longest the call may take, not the time it is expected to need.
    if (GetParam() != Kind::kSqlite) {
        ASSERT_TRUE(WriteScan(*writer, lab, "lab", kStart + 600, {Row("10.0.0.3", kA)}).ok());
        ASSERT_TRUE(reader->AwaitChanges(std::chrono::seconds(30), told).ok());
        EXPECT_TRUE(told);  // notified at the commit
    }
}

TEST_P(StoreContractTest, PruningDropsOldScansRowsAndChangesButKeepsTheHostsFirstSeen) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState lab;
    SiteState office;
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart, {Row("10.0.0.1", kA)}).ok());
    ASSERT_TRUE(WriteScan(*store, office, "office", kStart, {Row("10.9.0.1", kC)}).ok());
    ASSERT_TRUE(WriteScan(*store, lab, "lab", kStart + kDay, {Row("10.0.0.2", kA)}).ok());
    ASSERT_TRUE(
        WriteScan(*store, lab, "lab", kStart + 2 * kDay, {Row("10.0.0.2", kA), Row("10.0.0.3", kB)})
            .ok());

    ASSERT_TRUE(store->Prune("lab", kStart + kDay, kMostScansPrunedAtOnce).ok());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = 'lab'"), "2");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = 'office'"), "1") << "another site's";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scan_rows"), "4");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM sightings WHERE ip = '10.0.0.1'"), "0");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM sightings"), "3");
    EXPECT_EQ(Sql("SELECT kind FROM changes WHERE site = 'lab' ORDER BY id"), "moved,new");
    EXPECT_EQ(Sql("SELECT first_seen FROM hosts WHERE host_key = '" + std::string(kA) + "'"),
              std::to_string(kStart));
    // Each pass removes at most so many scans; the next ones take the rest.
    ASSERT_TRUE(store->Prune("lab", kStart + 3 * kDay, 1).ok());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = 'lab'"), "1");
    ASSERT_TRUE(store->Prune("lab", kStart + 3 * kDay, 1).ok());
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE site = 'lab'"), "0");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM hosts WHERE site = 'lab'"), "2");
}

// What a conflict, a sweep that could not look and a clock that stepped leave in the store, and
// what the queries give back of them; loopback rows are kept with their scan but are no hosts.
TEST_P(StoreContractTest, ConflictsLooksThatFailedAndClockStepsAreStoredAndQueried) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState state;
    // The second area carries a reason why it could not be looked at, and the scan's summary below
    // gives it back as "ping: no route; none sent". The reason and the name "Maker; B" further
    // down hold a semicolon, so a store that joins such parts into one text has to keep them apart
    // from it.
    const std::vector<SweptArea> areas = {
        {"eth1", "", {{0x0a000001, 0x0a0000fe}}},
        {"ping", "no route; none sent", {{0x0a010001, 0x0a010002}}}};
    ScanRow heard = Row("10.0.0.10", kA, "pc10.lan");
    heard.vendor = "Maker A";
    heard.alsoAnswered = {{kB, "Maker; B"}};
    // The steps have to run in this order. JudgeScan works on the lambda's own copy of the scan
    // and marks it when its clock stepped; the derivation needs the state from before the scan;
    // and the state moves on once the store has taken the write. A failed ASSERT leaves just this
    // lambda, with the state not moved on.
    const auto write = [&](ScanRecord scan) {
        JudgeScan(state, scan);
        const Derivation d =
            DeriveChanges(state, scan.rows, scan.started, kDefaultGoneAfter, scan.areas);
        ASSERT_TRUE(
            store->WriteScan({scan, d.changes, d.hosts, d.addresses, false, d.historyTime}).ok());
        ApplyDerivation(state, d);
    };
    write({"lab", kStart, kStart + 5, "", {heard}, areas, false});
    // The clock set back ten minutes: the scan is marked, its changes still "since" kStart.
    ScanRow loopback = Row("127.0.0.1", "");
    loopback.rowNumber = 2;
    // Passed as not stepped, since it is JudgeScan that finds out by comparing the start with the
    // state. The summary read back below has the mark set.
    write({"lab", kStart - 600, kStart - 595, "", {Row("10.0.0.11", kC), loopback}, {}, false});

    SiteState loaded;
    ASSERT_TRUE(store->LoadSite("lab", loaded).ok());
    EXPECT_EQ(loaded, state);
    EXPECT_EQ(loaded.addresses.at("10.0.0.10").conflict, (std::vector<std::string>{kA, kB}));
    // The history time does not follow the clock back: it stays at kStart while lastScan shows the
    // scan's own earlier time. Queries "since" a time go by the former, so `new` for C is found
    // since kStart although its scan started ten minutes before, and a follower that asks from
    // kStart on does not miss it.
    EXPECT_EQ(loaded.historyTime, kStart);
    EXPECT_EQ(loaded.lastScan, kStart - 600);

    std::vector<ChangeRecord> changes;
    ASSERT_TRUE(store->ChangesSince(kStart, std::string("lab"), changes).ok());
    std::vector<std::string> kinds;
    for (const ChangeRecord& c : changes) {
        kinds.push_back(std::string(ChangeKindName(c.change.kind)) + " " + c.change.identity);
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{std::string("new ") + kA, std::string("conflict ") + kA,
                                        std::string("new ") + kB, std::string("new ") + kC}));
    EXPECT_EQ(changes[1].change.answers, (std::vector<Answer>{{kA, "Maker A"}, {kB, "Maker; B"}}));
    ASSERT_TRUE(store->ChangesSince(kStart + 1, std::string("lab"), changes).ok());
    EXPECT_TRUE(changes.empty());

    HostHistory history;
    // B was never the host that held the address, it merely answered beside A. The conflict is
    // still part of its history, matched through the answers, and it became a host of its own.
    ASSERT_TRUE(store->HistoryOfMac(kB, std::nullopt, history).ok());
    ASSERT_EQ(history.changes.size(), 2u) << "the conflict it answered in, and its new";
    EXPECT_EQ(history.changes[0].change.kind, ChangeKind::kConflict);
    ASSERT_EQ(history.hosts.size(), 1u);
    EXPECT_EQ(history.hosts[0].host.ip, "10.0.0.10");

    std::vector<ScanSummary> scans;
    // Both scans come back, including the one started at kStart - 600, for the choice goes by
    // history time. Its two rows count the loopback row, although that row makes no host.
    ASSERT_TRUE(store->Scans(kStart, std::nullopt, scans).ok());
    EXPECT_EQ(scans, (std::vector<ScanSummary>{
                         {"lab", kStart, kStart + 5, 1, "ping: no route; none sent", false},
                         {"lab", kStart - 600, kStart - 595, 2, "", true}}));
    ASSERT_TRUE(store->Scans(kStart, std::string("office"), scans).ok());
    EXPECT_TRUE(scans.empty());

    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::nullopt, hosts).ok());
    EXPECT_EQ(hosts.size(), 3u) << "no loopback host";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scan_rows"), "3") << "the scan keeps its loopback row";
}

// A database of the first schema, with a loopback host and change as it could hold them, is
// brought up in place: what it held stays, the new columns have their defaults, loopback is
// hidden, and the next scan writes all that is new.
TEST_P(StoreContractTest, ADatabaseOfVersionOneIsUpgradedInPlace) {
    // Builds the old database from the first migration alone, in the dialect of the backend,
    // before a store has been opened. The hosts and addresses are inserted without column names,
    // which fits the tables as they are at version 1 and not after a later migration has added
    // columns.
    std::string statements;
    for (const std::string_view statement : Migrations().front().statements) {
        statements += InDialect(statement, backend_->Dialect()) + ";\n";
    }
    statements +=
        "INSERT INTO nodulex_schema (version) VALUES (1);\n"
        "INSERT INTO scans (site, started, ended, network_line) VALUES ('lab', 1700000000, "
        "1700000005, 'Network(s)');\n"
        "INSERT INTO hosts VALUES ('lab', '0050-5600-000a', '0050-5600-000a', '10.0.0.10', 'M', "
        "'', 'pc10.lan', 1700000000, 1700000000, 0, 0, 0);\n"
        "INSERT INTO hosts VALUES ('lab', '127.0.0.1', '', '127.0.0.1', '', '', 'localhost', "
        "1700000000, 1700000000, 0, 0, 0);\n"
        "INSERT INTO addresses VALUES ('lab', '10.0.0.10', '0050-5600-000a', 1700000000);\n"
        "INSERT INTO changes (site, scan_id, seen_at, kind, host_key, mac, ip, vendor, "
        "netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name) VALUES "
        "('lab', (SELECT MIN(id) FROM scans), 1700000000, 'new', '0050-5600-000a', "
        "'0050-5600-000a', '10.0.0.10', 'M', '', "
        "'pc10.lan', '', '', '', ''), ('lab', (SELECT MIN(id) FROM scans), 1700000000, 'new', "
        "'127.0.0.1', '', "
        "'127.0.0.1', '', '', 'localhost', '', '', '', '');\n";
    ASSERT_TRUE(backend_->Run(statements));
    {
        // Opening for reading must fail on an old schema and leave it as it is. It comes before
        // the writing Open on purpose, since after that one the schema would be up to date.
        StoreStatus status;
        EXPECT_FALSE(backend_->Open(true, status)) << "queries never migrate";
    }
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(Sql("SELECT version FROM nodulex_schema"), std::to_string(kSchemaVersion));
    SiteState state;
    ASSERT_TRUE(store->LoadSite("lab", state).ok());
    // Address and time come from the old row, the other fields are the defaults of columns that
    // version 1 did not have.
    EXPECT_EQ(state.addresses.at("10.0.0.10"), (AddressState{kA, kStart, {}, "", 0}));
    EXPECT_EQ(state.historyTime, kStart);
    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::nullopt, hosts).ok());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].host.hostName, "pc10.lan");
    std::vector<ChangeRecord> changes;
    ASSERT_TRUE(store->ChangesSince(0, std::nullopt, changes).ok());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].change.answers.empty());

    // The loopback host left from before is neither missed nor gone.
    ScanRow heard = Row("10.0.0.10", kA, "pc10.lan");
    heard.alsoAnswered = {{kB, "Maker B"}};
    // Runs as many scans as it takes to call a missing host gone, and the loopback host is in none
    // of them; its `gone` must still be 0. Only the first scan has B answering beside A, which
    // adds a conflict and a `new` to the one change from before. B then misses two scans, too few
    // to be gone.
    for (int scan = 1; scan <= kDefaultGoneAfter; ++scan) {
        ASSERT_TRUE(WriteScan(*store, state, "lab", kStart + 300 * scan,
                              {scan == 1 ? heard : Row("10.0.0.10", kA)})
                        .ok());
    }
    EXPECT_EQ(Sql("SELECT gone FROM hosts WHERE host_key = '127.0.0.1'"), "0");
    ASSERT_TRUE(store->ChangesSince(0, std::nullopt, changes).ok());
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].change.kind, ChangeKind::kConflict);
    std::vector<ScanSummary> scans;
    ASSERT_TRUE(store->Scans(0, std::nullopt, scans).ok());
    // The scan of the old database plus the three of the loop. The old one has 0 rows because none
    // were inserted for it above.
    ASSERT_EQ(scans.size(), 4u);
    EXPECT_EQ(scans[0], (ScanSummary{"lab", kStart, kStart + 5, 0, "", false}));
}

// A database of schema 2 as the program before wrote it is brought up in place: its scans are
// sweeps, its hosts have no DHCP names, its sightings were heard by no watch, and the watch's
// records go in beside them.
TEST_P(StoreContractTest, ADatabaseOfVersionTwoIsUpgradedInPlaceAndTakesWatchRecords) {
    // Runs the migrations up to version 2 in their listed order, so that the inserts below meet
    // the tables as they were then. The ids are looked up with MIN(id) instead of being written
    // out, because the database hands them out itself.
    std::string statements;
    for (const Migration& migration : Migrations()) {
        if (migration.version <= 2) {
            for (const std::string_view statement : migration.statements) {
                statements += InDialect(statement, backend_->Dialect()) + ";\n";
            }
        }
    }
    statements +=
        "INSERT INTO nodulex_schema (version) VALUES (2);\n"
        "INSERT INTO scans (site, started, ended, network_line, unlooked, clock_stepped, "
        "history_time) VALUES ('lab', 1700000000, 1700000005, 'Network(s)', '', 0, 1700000000);\n"
        "INSERT INTO sightings (site, mac, ip, vendor, netbios_name, host_name, first_seen, "
        "last_seen, times_seen) VALUES ('lab', '0050-5600-000a', '10.0.0.10', 'M', '', "
        "'pc10.lan', 1700000000, 1700000000, 1);\n"
        "INSERT INTO scan_rows VALUES ((SELECT MIN(id) FROM scans), 1, 1, "
        "(SELECT MIN(id) FROM sightings));\n"
        "INSERT INTO hosts VALUES ('lab', '0050-5600-000a', '0050-5600-000a', '10.0.0.10', 'M', "
        "'', 'pc10.lan', 1700000000, 1700000000, 0, 0, 0);\n"
        "INSERT INTO addresses VALUES ('lab', '10.0.0.10', '0050-5600-000a', 1700000000, '', '', "
        "0);\n";
    ASSERT_TRUE(backend_->Run(statements));
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(Sql("SELECT version FROM nodulex_schema"), std::to_string(kSchemaVersion));
    EXPECT_EQ(Sql("SELECT kind || ' ' || host_name FROM scan_row_details"), "sweep pc10.lan");
    SiteState state;
    ASSERT_TRUE(store->LoadSite("lab", state).ok());
    ASSERT_EQ(state.hosts.count(kA), 1u);
    EXPECT_EQ(state.hosts.at(kA).dhcpName, "");
    EXPECT_EQ(state.lastScan, kStart);
    // A watch row without an address: it tells the DHCP name of a host that is known by its MAC.
    // The host keeps its address and host name, and the row makes a second sighting of its own,
    // one with an empty address. The old sighting thus stays at one scan and heard by no watch.
    ASSERT_TRUE(testing::WriteDerivedWatch(*store, state, "lab", kStart + 10,
                                           {testing::Said("", kA, "pc-ten")})
                    .ok());
    std::vector<ScanSummary> scans;
    ASSERT_TRUE(store->Scans(0, std::nullopt, scans).ok());
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_FALSE(scans[0].watch);
    EXPECT_TRUE(scans[1].watch);
    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::nullopt, hosts).ok());
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].host.hostName, "pc10.lan");
    EXPECT_EQ(hosts[0].host.dhcpName, "pc-ten");
    HostHistory history;
    ASSERT_TRUE(store->HistoryOfMac(kA, std::nullopt, history).ok());
    ASSERT_EQ(history.sightings.size(), 2u);
    EXPECT_EQ(history.sightings[0].scans, 1);
    EXPECT_EQ(history.sightings[0].heard, 0);
}

TEST_P(StoreContractTest, ADatabaseOfVersionThreeIsUpgradedInPlaceAndKeepsWhatMdnsTells) {
    std::string statements;
    for (const Migration& migration : Migrations()) {
        if (migration.version <= 3) {
            for (const std::string_view statement : migration.statements) {
                statements += InDialect(statement, backend_->Dialect()) + ";\n";
            }
        }
    }
    statements +=
        "INSERT INTO nodulex_schema (version) VALUES (3);\n"
        "INSERT INTO scans (site, started, ended, network_line, unlooked, clock_stepped, "
        "history_time, kind) VALUES ('lab', 1700000000, 1700000005, 'Network(s)', '', 0, "
        "1700000000, 'sweep');\n"
        "INSERT INTO sightings (site, mac, ip, vendor, netbios_name, host_name, first_seen, "
        "last_seen, times_seen, heard) VALUES ('lab', '0050-5600-000a', '10.0.0.10', 'M', '', "
        "'', 1700000000, 1700000000, 1, 0);\n"
        "INSERT INTO scan_rows VALUES ((SELECT MIN(id) FROM scans), 1, 1, "
        "(SELECT MIN(id) FROM sightings), 'phone-anna', '');\n"
        "INSERT INTO hosts VALUES ('lab', '0050-5600-000a', '0050-5600-000a', '10.0.0.10', 'M', "
        "'', '', 1700000000, 1700000000, 0, 0, 0, 'phone-anna', '');\n"
        "INSERT INTO addresses VALUES ('lab', '10.0.0.10', '0050-5600-000a', 1700000000, '', '', "
        "0);\n"
        "INSERT INTO changes (site, scan_id, seen_at, kind, host_key, mac, ip, vendor, "
        "netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name, answers) "
        "VALUES ('lab', (SELECT MIN(id) FROM scans), 1700000000, 'new', '0050-5600-000a', "
        "'0050-5600-000a', '10.0.0.10', 'M', '', '', '', '', '', '', '');\n";
    ASSERT_TRUE(backend_->Run(statements));
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(Sql("SELECT version FROM nodulex_schema"), std::to_string(kSchemaVersion));
    // The two bars at the end show that the new columns hold "" and not NULL in old rows: joining
    // a text with NULL by || gives NULL, and the whole value would come back empty.
    EXPECT_EQ(Sql("SELECT dhcp_name || '|' || mdns_name || '|' || ipv6 FROM scan_row_details"),
              "phone-anna||");
    SiteState state;
    ASSERT_TRUE(store->LoadSite("lab", state).ok());
    ASSERT_EQ(state.hosts.count(kA), 1u);
    EXPECT_EQ(state.hosts.at(kA).dhcpName, "phone-anna");
    EXPECT_EQ(state.hosts.at(kA).discovery, Discovery{});
    // The vendor has to be "M" as in the old row. Vendor and names are part of what makes a
    // sighting, and with another one the scan would start a second sighting instead of bringing
    // the old one to two scans.
    ScanRow found = Row("10.0.0.10", kA);
    found.vendor = "M";
    found.discovery = {
        "phone-anna.local", {{"_companion-link._tcp", "Anna's phone"}}, "", {"fe80::a"}};
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart + 300, {found}).ok());
    HostHistory history;
    ASSERT_TRUE(store->HistoryOfMac(kA, std::nullopt, history).ok());
    ASSERT_EQ(history.hosts.size(), 1u);
    EXPECT_EQ(history.hosts[0].host.discovery, found.discovery);
    ASSERT_EQ(history.sightings.size(), 1u) << "what mDNS tells makes no sighting of its own";
    EXPECT_EQ(history.sightings[0].discovery, found.discovery);
    EXPECT_EQ(history.sightings[0].scans, 2);
    // Learning an mDNS name where there was none before is not a rename, so the `new` of the old
    // database stays the one change, with an empty mDNS name.
    ASSERT_EQ(history.changes.size(), 1u);
    EXPECT_EQ(history.changes[0].change.mdnsName, "");
}

TEST_P(StoreContractTest, ADatabaseOfVersionFourIsUpgradedInPlaceAndItsPageIsSelectedThere) {
    std::string statements;
    for (const Migration& migration : Migrations()) {
        if (migration.version <= 4) {
            for (const std::string_view statement : migration.statements) {
                statements += InDialect(statement, backend_->Dialect()) + ";\n";
            }
        }
    }
    statements +=
        "INSERT INTO nodulex_schema (version) VALUES (4);\n"
        "INSERT INTO scans (site, started, ended, network_line) VALUES ('lab', 1700000000, "
        "1700000005, 'Network(s)');\n"
        "INSERT INTO hosts (site, host_key, mac, ip, vendor, netbios_name, host_name, first_seen, "
        "last_seen, missed_scans, gone, random, services) VALUES "
        "('lab', '0050-5600-000a', '0050-5600-000a', '10.0.0.10', 'M', 'PRINTER-2F', '', "
        "1700000000, 1700000000, 0, 0, 0, '_ipp._tcp Printer'), "
        "('lab', '0050-5600-000b', '0050-5600-000b', '10.0.0.9', 'M', '', '', 1700000000, "
        "1700000000, 0, 0, 0, '');\n"
        "INSERT INTO changes (site, scan_id, seen_at, kind, host_key, mac, ip, vendor, "
        "netbios_name, host_name, old_mac, old_ip, old_netbios_name, old_host_name) VALUES "
        "('lab', (SELECT MIN(id) FROM scans), 1700000000, 'new', '0050-5600-000a', "
        "'0050-5600-000a', '10.0.0.10', 'M', 'PRINTER-2F', '', '', '', '', '');\n";
    ASSERT_TRUE(backend_->Run(statements));
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(Sql("SELECT version FROM nodulex_schema"), std::to_string(kSchemaVersion));
    EXPECT_EQ(Sql("SELECT ip_number FROM hosts ORDER BY ip_number"), "167772169,167772170");
    SelectedHosts hosts;
    // Of the old rows "ipp" occurs only in the services text of A. Finding it shows that the
    // upgrade made the old rows searchable, not just those written later.
    ASSERT_TRUE(store
                    ->SelectHosts({{std::nullopt, StateFilter::kAny, "ipp"},
                                   HostColumn::kSite,
                                   SortOrder::kAscending,
                                   10},
                                  hosts)
                    .ok());
    ASSERT_EQ(hosts.hosts.size(), 1u) << "the texts of the rows from before are looked in";
    EXPECT_EQ(hosts.hosts[0].host.netbiosName, "PRINTER-2F");
    ASSERT_TRUE(store->SelectHosts({{}, HostColumn::kSite, SortOrder::kAscending, 10}, hosts).ok());
    ASSERT_EQ(hosts.hosts.size(), 2u);
    EXPECT_EQ(hosts.hosts[0].host.ip, "10.0.0.9") << "addresses by their numbers";
    SelectedChanges changes;
    // The filter is in small letters and the stored name in capitals. `selected` counts the
    // changes that match, so it can be checked without looking at the rows.
    ASSERT_TRUE(store->SelectChanges({0, {std::nullopt, std::nullopt, "printer"}}, changes).ok());
    EXPECT_EQ(changes.selected, 1u);
    SiteState state;
    ASSERT_TRUE(store->LoadSite("lab", state).ok());
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart + 300, {Row("10.0.0.11", kA)}).ok());
    ASSERT_TRUE(store
                    ->SelectChanges({0,
                                     {std::nullopt, ChangeKind::kMoved, "10.0.0.11"},
                                     ChangeColumn::kTime,
                                     SortOrder::kDescending,
                                     10},
                                    changes)
                    .ok());
    EXPECT_EQ(changes.selected, 1u) << "a change written after the upgrade is found by its texts";
}

// What multicast DNS, DNS-SD and the IPv6 neighbours told, as every store keeps it: on the host,
// on the scan's rows and on the sighting, whatever the texts hold, and an mDNS rename.
struct DiscoveryCase {
    const char* name;
    Discovery found;
    Discovery stored;  // as it comes back
};

std::vector<DiscoveryCase> DiscoveryCases() {
    // Each service gets a type of its own from its number, because the letters of the names come
    // round again: i = 26 gives 'a' like i = 0. 63 characters is as long as a DNS label may be.
    std::vector<Service> many;
    for (int i = 0; i < 32; ++i) {
        many.push_back(
            {"_t" + std::to_string(i) + "._tcp", std::string(63, static_cast<char>('a' + i % 26))});
    }
    // Holds what could break a store's quoting or its joining of texts: quotes, placeholders, a
    // bar, markup and a service without a name. The IPv6 addresses are not in the order of their
    // texts, so a store that sorted them would be noticed.
    const Discovery hostile{"x'); DROP TABLE hosts; --.local",
                            {{"_http._tcp", "<b>O'Brien \"$1\"</b> | ?1 :a"}, {"_ssh._tcp", ""}},
                            "computer",
                            {"fe80::1", "fd00::1", "2001:db8::1"}};
    // A service is kept as its type, a space and its name, as in the '_ipp._tcp Printer' row of
    // the version 4 test. A space within the type would move the place where the two are parted,
    // so it comes back as an underscore; a line end in the name comes back as a space.
    Discovery lines = hostile;
    lines.services = {{"_odd type._tcp", "two\nlines"}};
    Discovery linesStored = hostile;
    linesStored.services = {{"_odd_type._tcp", "two lines"}};
    return {{"Nothing", {}, {}},
            {"HostileTexts", hostile, hostile},
            {"TheMostServicesAndLongestNames",
             {"n.local", many, "media", {}},
             {"n.local", many, "media", {}}},
            {"ALineEndInAServiceStandsAsASpace", lines, linesStored}};
}

TEST_P(StoreContractTest, WhatMdnsAndTheNeighboursToldIsKeptOnHostsRowsAndSightings) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState state;
    std::vector<ScanRow> rows;
    const std::vector<DiscoveryCase> cases = DiscoveryCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Starting at 10 keeps the last two digits two long, so the MACs run from 0050-5600-0110
        // on in the usual shape. Each case is a host of its own at its own address, and one scan
        // carries them all.
        const std::string mac = "0050-5600-01" + std::to_string(10 + i);
        ScanRow row = Row(("10.0.0." + std::to_string(20 + i)).c_str(), mac.c_str());
        row.discovery = cases[i].found;
        rows.push_back(row);
    }
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart, rows).ok());
    SiteState loaded;
    ASSERT_TRUE(store->LoadSite("lab", loaded).ok());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string& mac = rows[i].mac;
        EXPECT_EQ(loaded.hosts.at(mac).discovery, cases[i].stored);
        HostHistory history;
        ASSERT_TRUE(store->HistoryOfMac(mac, std::nullopt, history).ok());
        ASSERT_EQ(history.sightings.size(), 1u);
        EXPECT_EQ(history.sightings[0].discovery, cases[i].stored);
        EXPECT_EQ(Sql("SELECT mdns_name || '|' || device_kind FROM scan_row_details WHERE mac = '" +
                      mac + "'"),
                  cases[i].stored.mdnsName + "|" + cases[i].stored.kind);
    }

    // Found again without a name at the same address: kept; another name: `renamed`, stored
    // with the one before; the sighting keeps the last found.
    ScanRow again = rows[1];
    again.discovery = {};
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart + 300, {again}).ok());
    again.discovery.mdnsName = "pc-renamed.local";
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart + 600, {again}).ok());
    std::vector<ChangeRecord> changes;
    ASSERT_TRUE(store->ChangesSince(kStart + 300, std::nullopt, changes).ok());
    std::vector<ChangeRecord> renamed;
    for (const ChangeRecord& c : changes) {
        if (c.change.kind == ChangeKind::kRenamed) {
            renamed.push_back(c);
        }
    }
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].change.mdnsName, "pc-renamed.local");
    EXPECT_EQ(renamed[0].change.oldMdnsName, cases[1].stored.mdnsName);
    HostHistory history;
    ASSERT_TRUE(store->HistoryOfMac(again.mac, std::nullopt, history).ok());
    // The mDNS name does not tell sightings apart, so after three scans and a rename there is
    // still one, holding the newest name.
    ASSERT_EQ(history.sightings.size(), 1u);
    EXPECT_EQ(history.sightings[0].discovery.mdnsName, "pc-renamed.local");
    EXPECT_EQ(history.sightings[0].discovery.services, cases[1].stored.services);
    ASSERT_EQ(history.changes.size(), 2u);
    EXPECT_EQ(history.changes[1].change.oldMdnsName, cases[1].stored.mdnsName);
    SiteState after;
    ASSERT_TRUE(store->LoadSite("lab", after).ok());
    EXPECT_EQ(after.hosts.at(again.mac).discovery.services, cases[1].stored.services);
}

// What the watch hears between scans, as each store keeps it.
struct WatchStep {
    Seconds at;  // after kStart
    // True sends the rows as a record of the watch, false as a sweep. The difference matters for
    // the expected counts: a sweep raises `scans` of a sighting and marks absent hosts as missed,
    // the watch raises `heard` and marks none.
    bool watch;
    std::vector<ScanRow> rows;
};

struct WatchCase {
    const char* name;
    std::vector<WatchStep> steps;
    std::string records;    // the kinds of the records kept, oldest first
    std::string changes;    // "kind identity", in the order recorded
    std::string hosts;      // "mac ip dhcp-name/vendor-class last-seen missed", by address
    std::string sightings;  // "mac ip scans heard", oldest first
};

// In the first case the watch tells nothing new, so no record is kept, yet last-seen moves to 20
// and `heard` to 2. In the second, A's row without an address makes a third sighting, hence the
// two spaces in "0050-5600-000a  0 1", and the later sweep leaves the DHCP names alone. In the
// third, B is gone after missing three sweeps, comes back at 910, and C heard at A's address at
// 920 is a conflict.
const WatchCase kWatchCases[] = {
    {"AQuietRecordAddsNoRecordOnlyTheTimesItsHostsWereHeard",
     {{0, false, {Row("10.0.0.10", kA)}},
      {10, true, {testing::Said("10.0.0.10", kA)}},
      {20, true, {testing::Said("10.0.0.10", kA)}}},
     "sweep",
     "new 0050-5600-000a",
     "0050-5600-000a 10.0.0.10 / 20 0",
     "0050-5600-000a 10.0.0.10 1 2"},
    {"ARecordWithNewsIsKeptWithItsRowsAndTheDhcpNamesGoToTheHosts",
     {{0, false, {Row("10.0.0.10", kA)}},
      {10,
       true,
       {testing::Said("10.0.0.11", kB, "phone-anna", "android-dhcp-14"),
        testing::Said("", kA, "pc-a")}},
      {300, false, {Row("10.0.0.10", kA), Row("10.0.0.11", kB)}}},
     "sweep,watch,sweep",
     "new 0050-5600-000a,new 0050-5600-000b",
     "0050-5600-000a 10.0.0.10 pc-a/ 300 0,0050-5600-000b 10.0.0.11 phone-anna/android-dhcp-14 300 "
     "0",
     "0050-5600-000a 10.0.0.10 2 0,0050-5600-000b 10.0.0.11 1 1,0050-5600-000a  0 1"},
    {"AGoneHostBackAndAConflictAreKeptAtOnceAndTheWatchMissesNoHost",
     {{0, false, {Row("10.0.0.10", kA), Row("10.0.0.11", kB)}},
      {300, false, {Row("10.0.0.10", kA)}},
      {600, false, {Row("10.0.0.10", kA)}},
      {900, false, {Row("10.0.0.10", kA)}},
      {910, true, {testing::Said("10.0.0.11", kB)}},
      {920, true, {testing::Said("10.0.0.10", kC)}}},
     "sweep,sweep,sweep,sweep,watch,watch",
     "new 0050-5600-000a,new 0050-5600-000b,gone 0050-5600-000b,back 0050-5600-000b,"
     "new 0050-5600-000c,conflict 0050-5600-000c",
     "0050-5600-000a 10.0.0.10 / 900 0,0050-5600-000c 10.0.0.10 / 920 0,"
     "0050-5600-000b 10.0.0.11 / 910 0",
     "0050-5600-000a 10.0.0.10 4 0,0050-5600-000b 10.0.0.11 1 1,0050-5600-000c 10.0.0.10 0 1"},
};

TEST_P(StoreContractTest, WatchRecordsAreKeptAsRecordsOfTheirOwnKindWhenTheyTellSomething) {
    for (const WatchCase& c : kWatchCases) {
        SCOPED_TRACE(c.name);
        auto store = Open();
        ASSERT_TRUE(store);
        // The cases of the loop share the test's one database, so it is emptied between them. The
        // tables that refer to scans and sightings by id are emptied before those two. The state
        // is made new below to match; one carried over would know hosts that the tables no longer
        // have.
        ASSERT_TRUE(
            backend_->Run("DELETE FROM changes; DELETE FROM scan_rows; DELETE FROM scans; "
                          "DELETE FROM sightings; DELETE FROM hosts; "
                          "DELETE FROM addresses;"));
        SiteState state;
        for (const WatchStep& step : c.steps) {
            const StoreStatus status =
                step.watch
                    ? testing::WriteDerivedWatch(*store, state, "lab", kStart + step.at, step.rows)
                    : WriteScan(*store, state, "lab", kStart + step.at, step.rows);
            ASSERT_TRUE(status.ok()) << status.message;
        }
        // The kinds are read here straight from the table and at the end through Scans. Both are
        // held against the same text, so the summaries have to tell the watch from a sweep as the
        // table does, and in the same order.
        EXPECT_EQ(Sql("SELECT kind FROM scans ORDER BY id"), c.records);
        std::vector<ChangeRecord> changes;
        ASSERT_TRUE(store->ChangesSince(0, std::nullopt, changes).ok());
        std::string kinds;
        for (const ChangeRecord& r : changes) {
            kinds += (kinds.empty() ? "" : ",") + std::string(ChangeKindName(r.change.kind)) + " " +
                     r.change.identity;
        }
        EXPECT_EQ(kinds, c.changes);
        std::vector<HostRecord> hosts;
        ASSERT_TRUE(store->Hosts(std::nullopt, hosts).ok());
        std::string listed;
        for (const HostRecord& r : hosts) {
            const HostState& h = r.host;
            listed += (listed.empty() ? "" : ",") + h.identity + " " + h.ip + " " + h.dhcpName +
                      "/" + h.vendorClass + " " + std::to_string(h.lastSeen - kStart) + " " +
                      std::to_string(h.missedScans);
        }
        EXPECT_EQ(listed, c.hosts);
        EXPECT_EQ(Sql("SELECT mac || ' ' || ip || ' ' || times_seen || ' ' || heard FROM "
                      "sightings ORDER BY id"),
                  c.sightings);
        SiteState loaded;
        ASSERT_TRUE(store->LoadSite("lab", loaded).ok());
        // Quiet records leave no scan behind but do change the hosts' times, so a store that
        // skipped such a write altogether would differ from the derived state here.
        EXPECT_EQ(loaded.hosts, state.hosts);
        EXPECT_EQ(loaded.addresses, state.addresses);
        std::vector<ScanSummary> scans;
        ASSERT_TRUE(store->Scans(0, std::nullopt, scans).ok());
        std::string summary;
        for (const ScanSummary& s : scans) {
            summary += (summary.empty() ? "" : ",") + std::string(s.watch ? "watch" : "sweep");
        }
        EXPECT_EQ(summary, c.records);
    }
}

TEST_P(StoreContractTest, AWatchRecordKeepsWhatItsRowsSaidAndItsHostsSightingsCountItApart) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState state;
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart, {Row("10.0.0.10", kA)}).ok());
    const std::string hostile = "<script>alert('x')</script>\"; DROP TABLE hosts; --";
    ASSERT_TRUE(
        testing::WriteDerivedWatch(*store, state, "lab", kStart + 10,
                                   {testing::Said("10.0.0.11", kB, hostile.c_str(), "MSFT 5.0"),
                                    testing::Said("", kA, "pc-a")})
            .ok());
    EXPECT_EQ(Sql("SELECT dhcp_name || '|' || vendor_class FROM scan_row_details WHERE "
                  "kind = 'watch' ORDER BY row_index"),
              hostile + "|MSFT 5.0,pc-a|");
    HostHistory history;
    ASSERT_TRUE(store->HistoryOfMac(kB, std::nullopt, history).ok());
    ASSERT_EQ(history.hosts.size(), 1u);
    EXPECT_EQ(history.hosts[0].host.dhcpName, hostile);
    EXPECT_EQ(history.hosts[0].host.vendorClass, "MSFT 5.0");
    ASSERT_EQ(history.sightings.size(), 1u);
    EXPECT_EQ(history.sightings[0].scans, 0);
    EXPECT_EQ(history.sightings[0].heard, 1);
    // The sightings come oldest first, so the sweep's with the address is [0] and the watch's
    // without one is [1]. The DHCP name heard without an address still reaches the host: it is
    // found below when A is looked up by its address.
    ASSERT_TRUE(store->HistoryOfMac(kA, std::nullopt, history).ok());
    ASSERT_EQ(history.sightings.size(), 2u) << "its scan's and the watch's without an address";
    EXPECT_EQ(history.sightings[1].ip, "");
    ASSERT_TRUE(store->HistoryOfAddress("10.0.0.10", std::nullopt, history).ok());
    ASSERT_EQ(history.hosts.size(), 1u);
    EXPECT_EQ(history.hosts[0].host.dhcpName, "pc-a");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM addresses"), "2") << "a row without an address has none";
}

// The watch may hand a record every second for days: nothing of it is doubled when sent again,
// and its old records go by their time all at once, while sweeps go a few at a time.
TEST_P(StoreContractTest, WatchRecordsSentAgainAreNotDoubledAndOldOnesArePrunedAtOnce) {
    auto store = Open();
    ASSERT_TRUE(store);
    SiteState state;
    ASSERT_TRUE(WriteScan(*store, state, "lab", kStart, {Row("10.0.0.10", kA)}).ok());
    // First a record with news, B at a new address, then a quiet one, A where it already is. Both
    // have the same time. Each is sent twice with the same derivation, the second time as a
    // redelivery, and the state moves on once after the pair, since the store should have counted
    // it once.
    for (const bool news : {true, false}) {
        ScanRecord record{
            "lab", kStart + 10, kStart + 10, "", {testing::Said("10.0.0.11", news ? kB : kA)},
            {},    false,       true};
        record.rows[0].rowNumber = 1;
        if (!news) {
            record.rows[0].ip = "10.0.0.10";
        }
        const Derivation d =
            DeriveChanges(state, record.rows, record.started, kDefaultGoneAfter, {}, true);
        // Guards the test's own setup: were the second record not quiet, the counts below would
        // not show what a repeated quiet record does.
        ASSERT_EQ(d.quiet, !news);
        for (const bool again : {false, true}) {
            ASSERT_TRUE(store
                            ->WriteScan({record, d.changes, d.hosts, d.addresses, again,
                                         d.historyTime, d.quiet})
                            .ok());
        }
        ApplyDerivation(state, d);
    }
    EXPECT_EQ(Sql("SELECT kind FROM scans ORDER BY id"), "sweep,watch");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM changes"), "2");
    // The quiet record is not kept as a scan, so its repeat cannot be told by a stored record of
    // its own. It must be counted once nevertheless.
    EXPECT_EQ(Sql("SELECT heard FROM sightings WHERE mac = '0050-5600-000a'"), "1");
    EXPECT_EQ(Sql("SELECT heard FROM sightings WHERE mac = '0050-5600-000b'"), "1");

    // Many small records of the watch between a few sweeps, then all of them old.
    constexpr int kWatchRecords = 3 * kMostScansPrunedAtOnce;
    for (int i = 0; i < kWatchRecords; ++i) {
        const std::string mac = "0050-5601-" + std::to_string(1000 + i);
        const std::string ip = "10.0.1." + std::to_string(1 + i);
        ASSERT_TRUE(testing::WriteDerivedWatch(*store, state, "lab", kStart + 20 + i,
                                               {testing::Said(ip.c_str(), mac.c_str())})
                        .ok());
    }
    // With the first sweep of the test this makes kMostScansPrunedAtOnce + 3. One pass takes
    // kMostScansPrunedAtOnce of them, which is why three sweeps are left below.
    for (int i = 1; i <= kMostScansPrunedAtOnce + 2; ++i) {
        ASSERT_TRUE(WriteScan(*store, state, "lab", kStart + 300 * i, {Row("10.0.0.10", kA)}).ok());
    }
    const std::string watchRecords = "SELECT COUNT(*) FROM scans WHERE kind = 'watch'";
    EXPECT_EQ(Sql(watchRecords), std::to_string(kWatchRecords + 1));
    ASSERT_TRUE(store->Prune("lab", kStart + 100 * kDay, kMostScansPrunedAtOnce).ok());
    EXPECT_EQ(Sql(watchRecords), "0") << "every old record of the watch in one go";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scans WHERE kind = 'sweep'"), "3")
        << "the sweeps a few at a time";
    // Looks for rows whose scan is gone. Removing many records at once must take their rows along.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM scan_rows r WHERE NOT EXISTS (SELECT 1 FROM scans s "
                  "WHERE s.id = r.scan_id)"),
              "0");
    std::vector<HostRecord> hosts;
    ASSERT_TRUE(store->Hosts(std::nullopt, hosts).ok());
    // The hosts heard in the loop plus A and B. Pruning takes records, not hosts, even those that
    // missed enough sweeps to be gone.
    EXPECT_EQ(hosts.size(), static_cast<std::size_t>(kWatchRecords + 2)) << "hosts stay";
}

// The overview as the database counts it is what the hosts, scans and changes queries give,
// counted here: over several sites, a scan with a clock set back (changes recorded with earlier
// times), records of the watch, a loopback host, scans of before the row count was kept, and
// windows that start within a day or after everything.
SiteSummary SummaryFromQueries(InventoryStore& store, const std::string& site, Seconds since,
                               Seconds until, Seconds freshSince) {
    SiteSummary summary;
    std::vector<HostRecord> hosts;
    std::vector<ScanSummary> scans;
    std::vector<ChangeRecord> changes;
    // The function returns a value, so these are EXPECT and not ASSERT: after a failed query the
    // counting goes on over what there is, and the failure is recorded all the same.
    EXPECT_TRUE(store.Hosts(site, hosts).ok());
    EXPECT_TRUE(store.Scans(since, site, scans).ok());
    EXPECT_TRUE(store.ChangesSince(since, site, changes).ok());
    for (const HostRecord& record : hosts) {
        ++summary.hosts;
        (record.host.gone ? summary.gone : summary.present) += 1;
        summary.fresh += record.host.firstSeen >= freshSince ? 1 : 0;
        summary.random += record.host.random ? 1 : 0;
    }
    summary.anyScan = !scans.empty();
    for (const ScanSummary& scan : scans) {
        // Scans chooses by history time and so may give a scan whose own start lies before the
        // window, after a clock was set back. Those are left out here, as are the records of the
        // watch, though both still count for anyScan above.
        if (!scan.watch && scan.started >= since) {
            summary.sweeps.push_back({scan.started, scan.rows});
        }
    }
    // The queries give scans in the order recorded, in which one with a clock set back stands
    // after later ones, so they are sorted by start here. The stable sort keeps scans with the
    // same start in the order they were given.
    std::stable_sort(summary.sweeps.begin(), summary.sweeps.end(),
                     [](const auto& a, const auto& b) { return a.started < b.started; });
    // The ordered map puts the counts by day and then by kind in the enum's order, which is the
    // order the store's summary must have, as the two vectors are compared as they are. Days
    // without a change have no entry.
    std::map<std::pair<std::int64_t, ChangeKind>, std::int64_t> days;
    for (const ChangeRecord& record : changes) {
        const ChangeKind kind = record.change.kind;
        // The window begins with the whole day that `since` falls in and includes `until`. The
        // lower bound matters for changes with a clock set back: ten seconds before the day's
        // start would give -10 / 86400, which C++ rounds to 0, and would be counted as the first
        // day.
        if (record.at >= DayStart(since) && record.at <= until &&
            (kind == ChangeKind::kNew || kind == ChangeKind::kGone ||
             kind == ChangeKind::kConflict)) {
            ++days[{(record.at - DayStart(since)) / kSecondsPerDay, record.change.kind}];
        }
    }
    for (const auto& [key, count] : days) {
        summary.days.push_back({key.first, key.second, count});
    }
    return summary;
}

TEST_P(StoreContractTest, TheSiteSummaryIsWhatTheHostsScansAndChangesQueriesGiveCounted) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The start of the day after kStart's, so that offsets below one kDay fall into day0 and "day0
    // + kDay - 10" is ten seconds before the next day begins. The windows further down can then
    // cut within a day or at its edge.
    const Seconds day0 = DayStart(kStart) + kDay;
    SiteState lab;
    SiteState office;
    const auto scan = [&](SiteState& state, const char* site, Seconds at,
                          std::vector<ScanRow> rows) {
        ASSERT_TRUE(WriteScan(*store, state, site, at, std::move(rows)).ok());
    };
    // The loopback row counts as a row of the scan, three in all, but makes no host. Both numbers
    // are checked at the end.
    scan(lab, "lab", day0 + 100, {Row("10.0.0.1", kA), Row("10.0.0.2", kB), Row("127.0.0.1", kC)});
    scan(office, "office", day0 + 200, {Row("10.9.0.1", kA)});
    scan(lab, "lab", day0 + kDay - 10, {Row("10.0.0.1", kA), Row("10.0.0.3", kB)});
    ASSERT_TRUE(testing::WriteDerivedWatch(*store, lab, "lab", day0 + kDay + 50,
                                           {testing::Said("10.0.0.7", "0050-5600-0007")})
                    .ok());
    scan(lab, "lab", day0 + kDay + 60, {Row("10.0.0.2", kA), Row("10.0.0.3", kB)});
    // A clock set back: its changes come after the later ones, with earlier times.
    scan(lab, "lab", day0 + 400, {Row("10.0.0.2", kA), Row("10.0.0.3", "02aa-bbcc-dd01")});
    ScanRow clash = Row("10.0.0.2", kA);
    clash.alsoAnswered = {{"0050-5600-00ee", "Maker E"}};
    scan(lab, "lab", day0 + 2 * kDay + 5, {clash});
    // Six sweeps with A alone, 300 seconds apart. The other hosts of the lab miss more than enough
    // of them to be gone, which supplies the third of the counted kinds.
    for (int i = 3; i < 9; ++i) {
        scan(lab, "lab", day0 + 2 * kDay + i * 300, {Row("10.0.0.2", kA)});
    }
    scan(office, "office", day0 + 3 * kDay, {Row("10.9.0.2", kA), Row("10.9.0.3", kB)});
    // The first scans as a database of before the count wrote them.
    ASSERT_TRUE(
        backend_->Run("UPDATE scans SET row_count = NULL WHERE id < (SELECT MIN(id) + 3 "
                      "FROM scans)"));

    for (const char* site : {"lab", "office", "nowhere"}) {
        // The starts are chosen against the scans above: before everything, between the first lab
        // and office scans, at exactly the start of the scan with the clock set back, between the
        // watch record at +50 and the sweep at +60 of the second day, amid the six sweeps, and
        // after everything. Some lie after the earlier `until`, which must give no days.
        for (const Seconds since : {Seconds{0}, day0 + 150, day0 + 400, day0 + kDay + 55,
                                    day0 + 2 * kDay + 1000, day0 + 9 * kDay}) {
            for (const Seconds until : {day0 + kDay + 30, day0 + 10 * kDay}) {
                SCOPED_TRACE(std::string(site) + " since " + std::to_string(since - day0) +
                             " until " + std::to_string(until - day0));
                const Seconds fresh = day0 + kDay;
                SiteSummary summary;
                ASSERT_TRUE(store->SummaryOfSite(site, since, until, fresh, summary).ok());
                const SiteSummary expected = SummaryFromQueries(*store, site, since, until, fresh);
                EXPECT_EQ(summary.hosts, expected.hosts);
                EXPECT_EQ(summary.present, expected.present);
                EXPECT_EQ(summary.gone, expected.gone);
                EXPECT_EQ(summary.fresh, expected.fresh);
                EXPECT_EQ(summary.random, expected.random);
                EXPECT_EQ(summary.anyScan, expected.anyScan);
                EXPECT_EQ(summary.sweeps, expected.sweeps);
                EXPECT_EQ(summary.days, expected.days);
            }
        }
    }
    SiteSummary lab0;
    ASSERT_TRUE(store->SummaryOfSite("lab", 0, day0 + 10 * kDay, 0, lab0).ok());
    EXPECT_EQ(lab0.hosts, 5) << "four scanned or answering, one heard; not the loopback one";
    ASSERT_FALSE(lab0.sweeps.empty());
    EXPECT_EQ(lab0.sweeps.front().rows, 3) << "a scan of before the count, counted";
    std::set<ChangeKind> kinds;
    for (const SiteSummary::DayCount& count : lab0.days) {
        kinds.insert(count.kind);
    }
    EXPECT_EQ(kinds,
              (std::set<ChangeKind>{ChangeKind::kNew, ChangeKind::kGone, ChangeKind::kConflict}));
}

// The page's selections: texts that try the rule's edges (case, bytes that are no UTF-8, a NUL,
// the separators of the services text, MACs written with colons), ties in every column,
// addresses that are none, gone and random hosts, several sites, a clock set back.
const std::vector<std::string> kPageWords = {"",
                                             "Printer",
                                             "printer-2F",
                                             "PRINTER",
                                             "a\xFF",
                                             "\xC3\xA9"
                                             "cole",
                                             "\xC3",
                                             std::string("x\0y", 3),
                                             "<b>&",
                                             "a b, c: d",
                                             "_ipp._tcp",
                                             "001b-214d-0002",
                                             "fe80::1",
                                             "10.0.0.7",
                                             "Z",
                                             "z",
                                             "\xEF\x9C\x80",
                                             "M\xC3\xBCller",
                                             "0050",
                                             "e, _"};
const std::vector<std::string> kPageAddresses = {
    "10.0.0.9",  "10.0.0.10", "10.0.0.100",
    "9.255.0.1", "",          "01.2.3.4",
    "256.1.1.1", "127.0.0.1", "10.0.0.1\xFF",
    "1.2.3",     "0.0.0.0",   std::string("10.0.0.8\0x", 10),
    "300.1.1.1", "1.2.3.4.",  "255.255.255.255",
    "10.0.0.010"};
// Two sites differ in the case of one letter and must stay apart. The third is written in two
// pieces because a hexadecimal escape takes as many hex digits as follow it: a 'd' right after
// \xBC would become part of the escape. The same holds for "cole" in the words above.
const std::vector<std::string> kPageSites = {"north", "North",
                                             "s\xC3\xBC"
                                             "d",
                                             "lab"};
// Filters to be looked for, from the empty one, which leaves everything in, to single bytes cut
// out of a character. "50:56:00" is the middle of 0050-5600-000a written with colons, and "e, _"
// reaches across the separator between two services, so it can also be found in a text joined from
// several parts.
const std::vector<std::string> kPageTexts = {"",
                                             "printer",
                                             "PRINTER",
                                             "2f",
                                             "\xC3",
                                             "\xA9",
                                             "\xFF",
                                             std::string("x\0y", 3),
                                             std::string(1, '\0'),
                                             "a b",
                                             ", c",
                                             ": d",
                                             "00:50",
                                             "0050-56",
                                             "50:56:00",
                                             "fe80::",
                                             "10.0.0.1",
                                             "nothing matches",
                                             "_tcp",
                                             "printer: _ipp",
                                             "e, _",
                                             "<",
                                             ".",
                                             "0",
                                             "00-50"};

// A small generator of its own, so that every run tries the same cases.
struct Draw {
    // The state has to be other than 0, since the shifts and exclusive ors below would leave 0 as
    // it is and give the same number for ever. Each Draw starts here, so one draw added or removed
    // shifts all the values that follow from the same object.
    std::uint32_t state = 2463534242u;
    // A xorshift step, then the remainder: the result is from 0 to below - 1, and `below` must not
    // be 0. So draw(3) == 0 holds about one time in three.
    std::size_t operator()(std::size_t below) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % below;
    }
    template <typename T>
    const T& From(const std::vector<T>& values) {
        // Gives a reference into the vector, which must not be empty.
        return values[(*this)(values.size())];
    }
};

// Writes hosts and changes of its own making straight to the store, without deriving them from
// scans, so that combinations a derivation would hardly give are stored too. Four sites with six
// scans of twelve hosts make 288 hosts and as many changes.
void WritePageHistory(InventoryStore& store) {
    Draw draw;
    const std::vector<ChangeKind> kinds = {
        ChangeKind::kNew,     ChangeKind::kRandom, ChangeKind::kMacChanged, ChangeKind::kMoved,
        ChangeKind::kRenamed, ChangeKind::kGone,   ChangeKind::kBack,       ChangeKind::kConflict};
    // A week of scans a day, then one whose clock was set back two days.
    const std::vector<Seconds> times = {
        kStart,           kStart + kDay, kStart + 2 * kDay, kStart + 3 * kDay, kStart + 5 * kDay,
        kStart + 3 * kDay};
    // Counts on over all sites and scans, so the MAC made from it, and with it the identity, is
    // unique. Two hosts with one identity in a site would overwrite each other, and there would be
    // fewer hosts than written.
    int host = 0;
    for (const std::string& site : kPageSites) {
        for (std::size_t scan = 0; scan < times.size(); ++scan) {
            std::vector<HostState> hosts;
            std::vector<Change> changes;
            for (int i = 0; i < 12; ++i, ++host) {
                HostState h;
                char mac[32];
                // One MAC in three is written in capitals, so that searching and sorting by it
                // meet both cases. The two beginnings, 0050 and 0250, mix the order of the MACs
                // with that of the host numbers.
                std::snprintf(mac, sizeof mac, draw(3) == 0 ? "%04X-5600-%04X" : "%04x-5600-%04x",
                              draw(2) == 0 ? 0x0050 : 0x0250, host);
                h.mac = draw(8) == 0 ? "" : mac;
                h.ip = draw.From(kPageAddresses);
                // One host in eight has no MAC. The addresses are drawn from a short list and
                // repeat, so the address alone would not be unique; the host number after the '#'
                // makes it so.
                h.identity = h.mac.empty() ? h.ip + "#" + std::to_string(host) : h.mac;
                h.vendor = draw.From(kPageWords);
                h.netbiosName = draw.From(kPageWords);
                h.hostName = draw(2) == 0 ? "" : draw.From(kPageWords);
                h.firstSeen = times[draw(times.size())];
                h.lastSeen = h.firstSeen + static_cast<Seconds>(draw(3)) * kDay;
                h.gone = draw(3) == 0;
                h.random = draw(3) == 0;
                h.dhcpName = draw.From(kPageWords);
                h.vendorClass = draw.From(kPageWords);
                h.discovery.mdnsName = draw.From(kPageWords);
                h.discovery.kind = draw(2) == 0 ? "" : draw.From(kPageWords);
                for (std::size_t n = draw(3); n > 0; --n) {
                    h.discovery.services.push_back(
                        {draw(2) == 0 ? "_ipp._tcp" : "_http._tcp", draw.From(kPageWords)});
                }
                if (draw(2) == 0) {
                    h.discovery.ipv6 = {"fe80::1", draw(2) == 0 ? "2001:db8::A" : "fe80::b"};
                }
                hosts.push_back(h);
                Change c;
                c.kind = draw.From(kinds);
                c.identity = h.identity;
                c.mac = h.mac;
                // Drawn anew, not taken from the host: a change tells what was so at its time, and
                // the two searches are thereby tried on different texts. The old MAC below comes
                // from the buffer, so it is there even when the host itself was left without one.
                c.ip = draw.From(kPageAddresses);
                c.vendor = draw.From(kPageWords);
                c.netbiosName = draw.From(kPageWords);
                c.hostName = draw(2) == 0 ? "" : draw.From(kPageWords);
                c.mdnsName = draw.From(kPageWords);
                if (draw(2) == 0) {
                    c.oldMac = mac;
                    c.oldIp = draw.From(kPageAddresses);
                }
                c.oldNetbiosName = draw(2) == 0 ? "" : draw.From(kPageWords);
                c.oldHostName = draw(2) == 0 ? "" : draw.From(kPageWords);
                c.oldMdnsName = draw(3) == 0 ? draw.From(kPageWords) : "";
                changes.push_back(c);
            }
            // A record without rows or areas: the hosts and changes are handed over beside it. The
            // last scan's history time steps back with its clock, so its changes have the highest
            // ids of their site but not the latest times, and sorting by time differs from sorting
            // by id.
            const ScanRecord record{site, times[scan], times[scan] + 5, "Network(s)", {},
                                    {},   false};
            const std::vector<std::pair<std::string, AddressState>> addresses;
            ASSERT_TRUE(
                store.WriteScan({record, changes, hosts, addresses, false, times[scan]}).ok());
        }
    }
}

// Names the selection in a failure's message, so that one out of many generated cases can be run
// again by hand. The enums appear as their numbers.
std::string Described(const HostSelection& s) {
    return "site " + s.filter.site.value_or("(all)") + " state " +
           std::to_string(static_cast<int>(s.filter.state)) + " text '" + s.filter.text +
           "' sort " + std::to_string(static_cast<int>(s.sort)) +
           (s.order == SortOrder::kAscending ? " up" : " down") + " limit " +
           std::to_string(s.limit);
}

std::string Described(const ChangeSelection& s) {
    return "since " + std::to_string(s.since) + " site " + s.filter.site.value_or("(all)") +
           " kind " + (s.filter.kind ? std::string(ChangeKindName(*s.filter.kind)) : "(any)") +
           " text '" + s.filter.text + "' sort " + std::to_string(static_cast<int>(s.sort)) +
           (s.order == SortOrder::kAscending ? " up" : " down") + " limit " +
           std::to_string(s.limit);
}

void ExpectSameHosts(InventoryStore& store, const HostSelection& selection) {
    SelectedHosts inMemory;
    SelectedHosts inDatabase;
    // The qualified name keeps this call from being dispatched to the store's own class, so it
    // runs the base class's selection, which serves as the rule. The plain call further down goes
    // to whatever the store provides. Both read the same data, and they must agree on the rows,
    // their order and the counts.
    ASSERT_TRUE(store.InventoryStore::SelectHosts(selection, inMemory).ok());
    const StoreStatus status = store.SelectHosts(selection, inDatabase);
    ASSERT_TRUE(status.ok()) << status.message << " for " << Described(selection);
    EXPECT_EQ(inDatabase.selected, inMemory.selected) << Described(selection);
    EXPECT_EQ(inDatabase.all, inMemory.all);
    EXPECT_EQ(inDatabase.sites, inMemory.sites);
    // An ASSERT, because the loop below uses one index for both vectors. It leaves this helper
    // alone, and the caller goes on with its next selection.
    ASSERT_EQ(inDatabase.hosts.size(), inMemory.hosts.size()) << Described(selection);
    for (std::size_t i = 0; i < inMemory.hosts.size(); ++i) {
        EXPECT_EQ(inDatabase.hosts[i].site, inMemory.hosts[i].site) << Described(selection);
        EXPECT_EQ(inDatabase.hosts[i].host, inMemory.hosts[i].host)
            << "row " << i << " of " << Described(selection);
    }
}

void ExpectSameChanges(InventoryStore& store, const ChangeSelection& selection) {
    SelectedChanges inMemory;
    SelectedChanges inDatabase;
    ASSERT_TRUE(store.InventoryStore::SelectChanges(selection, inMemory).ok());
    const StoreStatus status = store.SelectChanges(selection, inDatabase);
    ASSERT_TRUE(status.ok()) << status.message << " for " << Described(selection);
    EXPECT_EQ(inDatabase.selected, inMemory.selected) << Described(selection);
    ASSERT_EQ(inDatabase.changes.size(), inMemory.changes.size()) << Described(selection);
    for (std::size_t i = 0; i < inMemory.changes.size(); ++i) {
        // Comparing ids row by row checks the order among equals too: where the sort column ties,
        // the database has to break the tie as the rule in memory does.
        EXPECT_EQ(inDatabase.changes[i].id, inMemory.changes[i].id)
            << "row " << i << " of " << Described(selection);
        EXPECT_EQ(inDatabase.changes[i].change, inMemory.changes[i].change);
    }
}

TEST_P(StoreContractTest, PageSelectionsInTheDatabaseAreTheRuleAppliedInMemory) {
    auto store = Open();
    ASSERT_TRUE(store);
    WritePageHistory(*store);
    // Adds rows of a kind without a ChangeKind beside every fifth change. They otherwise hold the
    // texts of real ones and so would match the same filters; the database has to treat them as
    // the rule does, in the rows given and in `selected`.
    ASSERT_TRUE(
        backend_->Run("INSERT INTO changes (site, scan_id, seen_at, kind, host_key, mac, "
                      "ip, vendor, netbios_name, host_name, old_mac, old_ip, "
                      "old_netbios_name, old_host_name) SELECT site, scan_id, seen_at, "
                      "'of-a-newer-program', host_key, mac, ip, vendor, netbios_name, "
                      "host_name, old_mac, old_ip, old_netbios_name, old_host_name FROM "
                      "changes WHERE id % 5 = 0"));
    const std::vector<std::optional<std::string>> sites = {std::nullopt, "north", "North",
                                                           "s\xC3\xBC"
                                                           "d",
                                                           "nowhere"};
    const std::vector<StateFilter> states = {StateFilter::kAny, StateFilter::kPresent,
                                             StateFilter::kGone, StateFilter::kRandom};
    // 5000 is more than there are hosts or changes, so nothing is cut; 7 and 1 cut the list short,
    // where a wrong order among equals would show as a wrong row.
    const std::vector<std::size_t> limits = {5000, 7, 1};
    // Every column both ways, cut short and not, over a few filters.
    for (const std::string& text : {std::string(), std::string("printer"), std::string("00:50")}) {
        // Goes through the columns by number, from 0 to kIpv6. A column added after that one is
        // not tried until this end is moved.
        for (int column = 0; column <= static_cast<int>(HostColumn::kIpv6); ++column) {
            for (const SortOrder order : {SortOrder::kAscending, SortOrder::kDescending}) {
                for (const std::size_t limit : limits) {
                    ExpectSameHosts(*store, {{std::nullopt, StateFilter::kAny, text},
                                             static_cast<HostColumn>(column),
                                             order,
                                             limit});
                }
            }
        }
    }
    // Every text with every state and site.
    Draw draw;
    // 25 texts with four states and five sites make 500 selections; the column, the order and the
    // limit are drawn, since trying those in full as well would multiply the runs. The 13 below is
    // written out and has to be kept in step with HostColumn by hand.
    for (const std::string& text : kPageTexts) {
        for (const StateFilter state : states) {
            for (const auto& site : sites) {
                ExpectSameHosts(*store,
                                {{site, state, text},
                                 static_cast<HostColumn>(draw(13)),
                                 draw(2) == 0 ? SortOrder::kAscending : SortOrder::kDescending,
                                 draw.From(limits)});
            }
        }
    }

    // The first lets everything in, the second is the time of a scan, the third lies between two
    // scan times, and the last is after everything and must select nothing.
    const std::vector<Seconds> since = {0, kStart + 2 * kDay, kStart + 4 * kDay + 1,
                                        kStart + 100 * kDay};
    const std::vector<std::optional<ChangeKind>> kinds = {std::nullopt, ChangeKind::kNew,
                                                          ChangeKind::kConflict, ChangeKind::kGone};
    for (const std::string& text : {std::string(), std::string("printer"), std::string("00:50")}) {
        for (int column = 0; column <= static_cast<int>(ChangeColumn::kBefore); ++column) {
            for (const SortOrder order : {SortOrder::kAscending, SortOrder::kDescending}) {
                for (const std::size_t limit : limits) {
                    ExpectSameChanges(*store, {0,
                                               {std::nullopt, std::nullopt, text},
                                               static_cast<ChangeColumn>(column),
                                               order,
                                               limit});
                }
            }
        }
    }
    // The same 500 selections for changes, with the kind in place of the state and the start time
    // drawn as well. As with the hosts, the 9 below follows ChangeColumn by hand.
    for (const std::string& text : kPageTexts) {
        for (const auto& kind : kinds) {
            for (const auto& site : sites) {
                ExpectSameChanges(*store,
                                  {draw.From(since),
                                   {site, kind, text},
                                   static_cast<ChangeColumn>(draw(9)),
                                   draw(2) == 0 ? SortOrder::kAscending : SortOrder::kDescending,
                                   draw.From(limits)});
            }
        }
    }
}

// Makes three tests out of each TEST_P above, one for each store.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContractTest,
                         ::testing::Values(Kind::kSqlite, Kind::kPostgres,
                                           Kind::kPartitionedPostgres),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                             // The suffix becomes part of the test's name, where GoogleTest takes
                             // letters, digits and underscores and wants each name once. The texts
                             // of PrintTo, with a space in one of them, would not do here.
                             return param.param == Kind::kSqlite     ? "Sqlite"
                                    : param.param == Kind::kPostgres ? "Postgres"
                                                                     : "PartitionedPostgres";
                         });

}  // namespace
}  // namespace nodulex::history
