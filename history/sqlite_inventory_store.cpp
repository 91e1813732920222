/*
 * Keeps the inventory history of network sites in one SQLite file: it opens and checks the file,
 * brings its schema up to date, writes scans, prunes old ones and answers queries. A store comes
 * out of Open only after Prepare has accepted the file, so the other methods can rely on the
 * schema. Fixed SQL goes through Cached, which prepares a text once, and is used through a
 * Statement, which resets it for the next use. Methods that need several statements to agree open
 * a transaction themselves, and their helpers only report a StoreStatus, which the opener of the
 * transaction passes through Rollback. SqliteStoreOpener wraps this for callers that know only the
 * general store interface, and can also move a damaged file out of the way.
 */
#include "history/sqlite_inventory_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>
#include <utility>

#include "history/host_order.h"
#include "history/page_queries.h"
#include "history/schema.h"
#include "history/sqlite_files.h"
#include "history/store_rows.h"

namespace nodulex::history {

namespace {

// The page cache of one connection, in KiB (a negative cache_size counts KiB): enough for the
// indexes a scan's write walks, small beside the daemon's other memory.
constexpr int kCacheKib = 1024;
// What a write-ahead log is cut back to after a checkpoint, in bytes.
constexpr int kJournalSizeLimit = 4 * 1024 * 1024;
// SQLite makes the names of a database's companion files by adding these to the database's own
// name, so they must stay exactly as they are.
constexpr char kWalSuffix[] = "-wal";
constexpr char kShmSuffix[] = "-shm";
constexpr char kJournalSuffix[] = "-journal";
// Goes between the database's name and the time stamp: "x.db" is set aside as "x.db.corrupt-"
// followed by Stamp's text.
constexpr char kAsideInfix[] = ".corrupt-";
constexpr int kMostAsideNames = 100;  // names tried when several damaged files meet in a second

// SQLite copies a value bound with this destructor (SQLITE_TRANSIENT, without its cast).
const sqlite3_destructor_type kCopyValue =
    reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));

// Sorts an error into the kinds a caller can act on. The system's error is looked at first,
// because a full disk or an exhausted quota can reach SQLite as a plain I/O error, whose code
// alone would end up as kOther.
StoreFault FaultOf(int code, int systemError) {
    if (systemError == ENOSPC || systemError == EDQUOT) {
        return StoreFault::kFull;
    }
    // Extended codes carry the primary code in their low byte. SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff is 5, which is SQLITE_BUSY, so the variants of one error share a case.
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreFault::kBusy;
        case SQLITE_FULL:
            return StoreFault::kFull;
        case SQLITE_READONLY:
            return StoreFault::kReadOnly;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return StoreFault::kDamaged;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return StoreFault::kCannotOpen;
        default:
            return StoreFault::kOther;
    }
}

// Whether the file at `path` is there and starts as no SQLite database does. Told before SQLite
// opens it: SQLite would take a write-ahead log beside it for its own and remove it.
bool HasForeignHeader(const std::string& path) {
    // The length is given because the magic ends in a NUL that counts: without it the view would
    // stop at 15 characters and never equal the 16 bytes read.
    constexpr std::string_view kMagic("SQLite format 3\0", 16);
    // Never waiting on a FIFO at the name; only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A file that is missing or cannot be opened is not called foreign; the open by SQLite that
    // follows reports the real reason.
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    char header[16] = {};
    const ssize_t got =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? pread(fd, header, sizeof header, 0) : 0;
    close(fd);
    // An empty file gives got == 0 and passes, since SQLite takes it for a new database. A shorter
    // file does not: 10 bytes make a view of 10 characters, which differs from the 16 of the magic
    // even if they match its start.
    return got > 0 && std::string_view(header, static_cast<std::size_t>(got)) != kMagic;
}

// Asks with lstat, so that a symbolic link pointing nowhere also counts as a taken name; rename
// would replace it.
bool FileExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Local time down to the second, as year, month and day, a dash, then hour, minute and second. Two
// calls within one second give the same text, which is why SetAsideDatabase tries numbered names
// after it.
std::string Stamp(Seconds now) {
    const std::time_t time = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

// A prepared statement in use: values bound by parameter name ("$1"), reset when it goes.
class SqliteInventoryStore::Statement {
  public:
    // Takes what Cached returned, null included. A caller tests the object before binding or
    // stepping, as only the destructor and the test itself allow for null.
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    // The reset ends the statement's read and makes it usable again, and clearing the bindings
    // keeps this use's values out of the next one. It is not finalized here: the cache, or
    // RunPageStatement for its own, does that.
    ~Statement() {
        if (statement_ != nullptr) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    // A copy would reset the shared statement when it went, while the first object was still
    // stepping through it.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    // The text is copied during the call, so a temporary such as the result of ServicesText may be
    // bound and then go. The length is passed along, so a NUL within the text does not cut it
    // short.
    void Bind(int parameter, std::string_view text) {
        sqlite3_bind_text(statement_, Index(parameter), text.data(), static_cast<int>(text.size()),
                          kCopyValue);
    }
    void Bind(int parameter, std::int64_t value) {
        sqlite3_bind_int64(statement_, Index(parameter), value);
    }
    // The columns of DiscoveryColumns, from parameter `first` on.
    void Bind(int first, const Discovery& d) {
        // Takes four parameters in a row, so the SQL must number them in this order. For a host
        // `first` is 15: the mDNS name is $15, the services $16, the kind $17 and the IPv6
        // addresses $18.
        Bind(first, d.mdnsName);
        Bind(first + 1, ServicesText(d.services));
        Bind(first + 2, d.kind);
        Bind(first + 3, WordsText(d.ipv6));
    }
    int Step() { return sqlite3_step(statement_); }
    // Steps through a statement that gives no rows, or whose rows are not wanted.
    bool Run() {
        // Starting from SQLITE_ROW enters the loop at once. It also finishes a statement that has
        // been stepped to its first row already, as the inserts that hand back an id need.
        int result = SQLITE_ROW;
        while (result == SQLITE_ROW) {
            result = Step();
        }
        return result == SQLITE_DONE;
    }
    // The text is fetched before its size, because sqlite3_column_text may convert the value and
    // the size must be that of the converted text. NULL comes back as an empty string.
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text == nullptr
                   ? std::string()
                   : std::string(
                         reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    // Int gives 0 for NULL, so a caller for whom "none" differs from zero has to ask here first,
    // as PruneInTransaction does.
    bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

    // `first` is the column where the host's own columns start: 0 in LoadSite, 1 in queries that
    // put another text before them.
    HostState Host(int first) const { return HostColumns(*this, first); }
    std::optional<ChangeRecord> ChangeRow() const { return ChangeColumns(*this); }
    Sighting SightingRow() const { return SightingColumns(*this); }

  private:
    // The slot SQLite gives a "$7" follows from where names first appear in the SQL, not from the
    // number, so it is looked up by name. This lets a query mention its parameters in any order
    // and more than once.
    int Index(int parameter) const {
        char name[16];
        std::snprintf(name, sizeof name, "$%d", parameter);
        return sqlite3_bind_parameter_index(statement_, name);
    }

    // Borrowed: whoever prepared it must keep it alive longer than this object.
    sqlite3_stmt* statement_;
};

// Takes over the connection, which the destructor closes.
SqliteInventoryStore::SqliteInventoryStore(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)) {}

// The statements go first: sqlite3_close refuses with SQLITE_BUSY while one is left, and the
// connection would then stay open.
SqliteInventoryStore::~SqliteInventoryStore() {
    for (auto& [text, statement] : statements_) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(db_);
}

// Returns null with the reason in `status`, or a store that has passed every check. The checks on
// the path and on the header come before sqlite3_open_v2, because a writing open may create the
// file and may act on the log beside it.
std::unique_ptr<SqliteInventoryStore> SqliteInventoryStore::Open(const std::string& path,
                                                                 Access access,
                                                                 StoreStatus& status) {
    GuardSqliteOpens();
    if (access == Access::kWrite) {
        if (std::optional<std::string> refusal = DatabaseFilesRefusal(path)) {
            status = {StoreFault::kCannotOpen, *refusal + ": refused"};
            return nullptr;
        }
    }
    if (HasForeignHeader(path)) {
        status = {StoreFault::kDamaged, "file is not a database (it does not start as one)"};
        return nullptr;
    }
    sqlite3* db = nullptr;
    // Each connection is used by one thread at a time.
    const int flags = (access == Access::kWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | (access == Access::kWrite ? SQLITE_OPEN_NOFOLLOW : 0);
    // A reader gets neither the create flag, so a missing file is an error for it, nor
    // SQLITE_OPEN_NOFOLLOW, which makes SQLite refuse symbolic links for a writer.
    const int result = sqlite3_open_v2(ResolvedFolderPath(path).c_str(), &db, flags, nullptr);
    if (result != SQLITE_OK) {
        // A failed open still gives a handle in most cases, null when there was no memory for one.
        // The handle holds the message and the system's error, so both are taken from it before it
        // is closed.
        const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
        status = {FaultOf(result, error),
                  db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result)};
        if (error != 0) {
            status.message += std::string(" (") + std::strerror(error) + ")";
        }
        // Needed after a failed open too, to free the handle; closing a null handle does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // From here the store owns the connection, so a refusal by Prepare closes it when the pointer
    // goes.
    std::unique_ptr<SqliteInventoryStore> store(new SqliteInventoryStore(db, path));
    status = store->Prepare(access);
    if (!status.ok()) {
        return nullptr;
    }
    return store;
}

// SQLite's own words, the system's error when there is one, and the step that failed, such as
// "database or disk is full (No space left on device) while adding a row".
StoreStatus SqliteInventoryStore::Failure(std::string_view doing) const {
    // To be called straight after the failing step: the connection remembers only its latest
    // error. That is why callers write Rollback(Failure(...)), where the message is built before
    // ROLLBACK runs.
    const int error = sqlite3_system_errno(db_);
    StoreStatus status{FaultOf(sqlite3_extended_errcode(db_), error), sqlite3_errmsg(db_)};
    // The system's words are added only when SQLite's message does not hold them already.
    if (error != 0 && status.message.find(std::strerror(error)) == std::string::npos) {
        status.message += std::string(" (") + std::strerror(error) + ")";
    }
    status.message += " while " + std::string(doing);
    return status;
}

// Runs SQL that takes no values and whose rows do not matter. The text is copied because
// sqlite3_exec wants a terminating NUL, which a string_view does not promise.
StoreStatus SqliteInventoryStore::Execute(std::string_view sql) {
    const std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Failure("running " + text);
    }
    return StoreStatus::Ok();
}

// Prepares a text at its first use and hands out the same statement afterwards. The lookup uses
// sql.data() without the length, so only whole, lasting constants belong here; SQL built at run
// time goes to Execute or RunPageStatement. As a text has just one statement, two uses of it must
// not overlap. `status` is written only on failure.
sqlite3_stmt* SqliteInventoryStore::Cached(std::string_view sql, StoreStatus& status) {
    const auto found = statements_.find(sql.data());
    if (found != statements_.end()) {
        return found->second;
    }
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so that it does
    // not take its memory from the small pool for short-lived ones.
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
        status = Failure("preparing a statement");
        return nullptr;
    }
    // Only a statement that was prepared is remembered; after a failure the next call tries again.
    statements_[sql.data()] = statement;
    return statement;
}

// Hands the failure back unchanged, so that callers can undo and return in one expression. SQLite
// ends the transaction itself after some errors, such as a full disk, and a ROLLBACK would then be
// an error of its own; autocommit being off shows that one is still open. The result of ROLLBACK
// is not reported, as the first failure is the one that matters.
StoreStatus SqliteInventoryStore::Rollback(StoreStatus failure) {
    if (sqlite3_get_autocommit(db_) == 0) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return failure;
}

// Makes a fresh connection usable, in a fixed order: settings of the connection, a look at the
// schema, and only then, for a writer, changes to the file.
StoreStatus SqliteInventoryStore::Prepare(Access access) {
    sqlite3_extended_result_codes(db_, 1);
    // Set before the first read, so that the schema queries too wait for another process's lock
    // instead of failing at once.
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    StoreStatus status;
    // The schema first, which reads the file's header: a file that is no database, or another
    // program's, is refused before anything in it changes.
    std::set<std::string> tables;
    {
        // The block ends this read before the journal mode is changed below, which SQLite does not
        // do inside a transaction.
        Statement list(Cached("SELECT name FROM sqlite_master WHERE type = 'table'", status));
        if (!list) {
            return status;
        }
        int result = SQLITE_ROW;
        while ((result = list.Step()) == SQLITE_ROW) {
            tables.insert(list.Text(0));
        }
        if (result != SQLITE_DONE) {
            return Failure("reading the schema");
        }
    }
    // Stays 0 for a file without tables, which is a new database; Migrate then applies each
    // migration above 0.
    int version = 0;
    if (!tables.empty()) {
        if (tables.count("nodulex_schema") == 0) {
            return {StoreFault::kForeign,
                    "it holds tables of another program (no nodulex_schema): left alone"};
        }
        Statement select(Cached(sql::kSelectVersion, status));
        if (!select) {
            return status;
        }
        if (select.Step() != SQLITE_ROW) {
            return Failure("reading the schema version");
        }
        version = static_cast<int>(select.Int(0));
    }
    // The check is told about read-only access because such a connection never gets to Migrate and
    // has to take the schema as it finds it.
    if (status = CheckSchemaVersion(version, access == Access::kReadOnly); !status.ok()) {
        return status;
    }
    if (access == Access::kWrite) {
        // WAL mode is stored in the file, while the other three hold for this connection only and
        // are set at each open. In WAL mode, synchronous=NORMAL can lose the latest commits in a
        // power cut but leaves the database consistent. The cache size becomes "-1024", a negative
        // number being KiB and not pages.
        for (const std::string& pragma :
             {std::string("PRAGMA journal_mode=WAL"), std::string("PRAGMA synchronous=NORMAL"),
              "PRAGMA cache_size=-" + std::to_string(kCacheKib),
              "PRAGMA journal_size_limit=" + std::to_string(kJournalSizeLimit)}) {
            if (status = Execute(pragma); !status.ok()) {
                return status;
            }
        }
        if (version < kSchemaVersion) {
            if (status = Migrate(version); !status.ok()) {
                return status;
            }
        }
    }
    struct stat info {};
    // Remembers which file was opened, for StillAtPath to compare with later. This comes last,
    // when a new database has its file on disk.
    if (stat(path_.c_str(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    return StoreStatus::Ok();
}

// Each migration is a transaction of its own that records its version, so a failure keeps the ones
// before it and the next Open goes on from there. With `from` at 2 and migrations 1 to 4, the
// first two are skipped, then 3 and 4 are applied and committed one by one. This relies on
// Migrations() listing them in ascending order.
StoreStatus SqliteInventoryStore::Migrate(int from) {
    for (const Migration& migration : Migrations()) {
        if (migration.version <= from) {
            continue;
        }
        StoreStatus status = Execute("BEGIN IMMEDIATE");
        if (!status.ok()) {
            return status;
        }
        for (const std::string_view statement : migration.statements) {
            // A statement that comes out empty has nothing to run under SQLite and is passed over.
            const std::string sql = InDialect(statement, SqlDialect::kSqlite);
            if (sql.empty()) {
                continue;
            }
            if (status = Execute(sql); !status.ok()) {
                return Rollback(status);
            }
        }
        // The old version is cleared and the new one inserted in the same transaction as the
        // schema change, so the number on record and the tables cannot disagree.
        if (status = Execute(sql::kClearVersion); !status.ok()) {
            return Rollback(status);
        }
        {
            Statement insert(Cached(sql::kInsertVersion, status));
            if (!insert) {
                return Rollback(status);
            }
            insert.Bind(1, std::int64_t{migration.version});
            if (!insert.Run()) {
                return Rollback(Failure("recording the schema version"));
            }
        }
        if (status = Execute("COMMIT"); !status.ok()) {
            return Rollback(status);
        }
    }
    return StoreStatus::Ok();
}

// Reads the header straight from the file, past SQLite's page cache, which could still hold the
// old content.
bool SqliteInventoryStore::OverwrittenWithForeignData() const {
    return HasForeignHeader(path_);
}

// False when the path names nothing any more, or another file. An open connection does not notice
// either: it goes on with the file it opened, whatever that file is called now.
bool SqliteInventoryStore::StillAtPath() const {
    struct stat info {};
    return stat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

// Reads hosts, addresses and scan times in one read transaction, so that a scan written meanwhile
// is seen in all three or in none. The state is emptied first; after a failure it may be partly
// filled and is not to be used.
StoreStatus SqliteInventoryStore::LoadSite(const std::string& site, SiteState& state) {
    state = SiteState{};
    StoreStatus status = Execute("BEGIN");
    if (!status.ok()) {
        return status;
    }
    {
        Statement hosts(Cached(sql::kSelectSiteHosts, status));
        if (!hosts) {
            return Rollback(status);
        }
        hosts.Bind(1, site);
        int result = SQLITE_ROW;
        while ((result = hosts.Step()) == SQLITE_ROW) {
            HostState host = hosts.Host(0);
            // The key is copied out first, because the host holding it is moved in the same call.
            const std::string key = host.identity;
            state.hosts.emplace(key, std::move(host));
        }
        if (result != SQLITE_DONE) {
            return Rollback(Failure("reading the hosts"));
        }
        Statement addresses(Cached(sql::kSelectSiteAddresses, status));
        if (!addresses) {
            return Rollback(status);
        }
        addresses.Bind(1, site);
        while ((result = addresses.Step()) == SQLITE_ROW) {
            state.addresses.insert(AddressColumns(addresses));
        }
        if (result != SQLITE_DONE) {
            return Rollback(Failure("reading the addresses"));
        }
        Statement scans(Cached(sql::kSelectSiteScans, status));
        if (!scans) {
            return Rollback(status);
        }
        scans.Bind(1, site);
        // Here a missing row is no error: a site without scans keeps the values a new SiteState
        // has. Only a result that is neither a row nor the end is a failure.
        if ((result = scans.Step()) == SQLITE_ROW) {
            state.lastScan = scans.Int(0);
            state.historyTime = scans.Int(1);
            state.lastStep = scans.Int(2);
        } else if (result != SQLITE_DONE) {
            return Rollback(Failure("reading the scans"));
        }
    }
    return Execute("COMMIT");
}

// Stores a scan, its changes and the resulting hosts and addresses together or not at all.
StoreStatus SqliteInventoryStore::WriteScan(const ScanWrite& write) {
    // The write lock is taken at the start, so that a busy database fails here and not halfway.
    StoreStatus status = Execute("BEGIN IMMEDIATE");
    if (!status.ok()) {
        return status;
    }
    bool stored = false;
    // The look for an earlier delivery happens under the write lock, so no other writer can add
    // the same scan between this answer and the insert.
    if (write.redelivery) {
        if (status = IsStored(write.scan, stored); !status.ok()) {
            return Rollback(status);
        }
    }
    // Hosts and addresses are left alone too, since the earlier delivery wrote them in the same
    // transaction as the scan. Nothing has changed here, and the COMMIT only gives up the lock.
    if (stored) {
        // Delivered before; its answer was lost.
        return Execute("COMMIT");
    }
    if (status = WriteInTransaction(write); !status.ok()) {
        return Rollback(status);
    }
    // The write lock is held during the pause, so other writers wait or find the database busy.
    if (pauseBeforeCommit_.count() > 0) {
        std::this_thread::sleep_for(pauseBeforeCommit_);
    }
    // A COMMIT can fail and leave the transaction open, so it needs the rollback as well;
    // otherwise the next BEGIN on this connection would fail.
    if (status = Execute("COMMIT"); !status.ok()) {
        return Rollback(status);
    }
    return StoreStatus::Ok();
}

// Finds out in two steps whether a scan is there already: first the records with the same site,
// times, network line and kind, then a comparison of their rows. `stored` is false after a
// failure, so the status has to be checked first.
StoreStatus SqliteInventoryStore::IsStored(const ScanRecord& scan, bool& stored) {
    stored = false;
    StoreStatus status;
    std::vector<std::int64_t> candidates;
    {
        Statement select(Cached(sql::kSelectStoredScans, status));
        if (!select) {
            return status;
        }
        select.Bind(1, scan.site);
        select.Bind(2, scan.started);
        select.Bind(3, scan.ended);
        select.Bind(4, scan.networkLine);
        select.Bind(5, RecordKind(scan));
        int result = SQLITE_ROW;
        while ((result = select.Step()) == SQLITE_ROW) {
            candidates.push_back(select.Int(0));
        }
        if (result != SQLITE_DONE) {
            return Failure("looking for the scan");
        }
    }
    // Agreement in those five values is not enough, as two different scans could start and end in
    // the same seconds. The rows decide, and the first full match ends the search.
    for (const std::int64_t id : candidates) {
        Statement select(Cached(sql::kSelectStoredRows, status));
        if (!select) {
            return status;
        }
        select.Bind(1, id);
        std::vector<ScanRow> rows;
        int result = SQLITE_ROW;
        while ((result = select.Step()) == SQLITE_ROW) {
            rows.push_back(ScanRowColumns(select));
        }
        if (result != SQLITE_DONE) {
            return Failure("looking for the scan");
        }
        if (SameRows(std::move(rows), scan.rows)) {
            stored = true;
            break;
        }
    }
    return StoreStatus::Ok();
}

// Runs inside the caller's transaction and neither commits nor rolls back. The scan goes in first
// because its rows and changes need its id.
StoreStatus SqliteInventoryStore::WriteInTransaction(const ScanWrite& write) {
    const ScanRecord& scan = write.scan;
    StoreStatus status;
    std::int64_t scanId = 0;
    // A quiet record leaves no scan behind, so IsStored cannot recognise its second delivery; the
    // redelivery flag alone keeps its sightings from being written twice. Hosts and addresses are
    // written either way.
    if (write.quiet) {
        // No record: the times its sightings were heard, unless they were written before.
        if (!write.redelivery) {
            if (status = WriteSightings(scan, 0); !status.ok()) {
                return status;
            }
        }
        return WriteHostsAndAddresses(write);
    }
    {
        Statement insert(Cached(sql::kInsertScan, status));
        if (!insert) {
            return status;
        }
        insert.Bind(1, scan.site);
        insert.Bind(2, scan.started);
        insert.Bind(3, scan.ended);
        insert.Bind(4, scan.networkLine);
        insert.Bind(5, UnlookedText(scan.areas));
        insert.Bind(6, std::int64_t{scan.clockStepped ? 1 : 0});
        // A history time of 0 stands for "none given": with a scan started at 1000, 0 stores 1000,
        // while 700 stays 700.
        insert.Bind(7, write.historyTime != 0 ? write.historyTime : scan.started);
        insert.Bind(8, RecordKind(scan));
        insert.Bind(9, static_cast<std::int64_t>(scan.rows.size()));
        // The insert gives the new id back as a row. It has to be read before Run steps on, since
        // a column's value lasts only until the next step; Run then brings the statement to its
        // end.
        if (insert.Step() != SQLITE_ROW) {
            return Failure("adding the scan");
        }
        scanId = insert.Int(0);
        if (!insert.Run()) {
            return Failure("adding the scan");
        }
    }
    if (status = WriteSightings(scan, scanId); !status.ok()) {
        return status;
    }
    // The statement is looked up once, and each turn of the loop wraps it anew: the wrapper's end
    // resets it, without which it could not be bound for the next change.
    sqlite3_stmt* change = Cached(sql::kInsertChange, status);
    if (change == nullptr) {
        return status;
    }
    for (const Change& c : write.changes) {
        Statement insert(change);
        insert.Bind(1, scan.site);
        insert.Bind(2, scanId);
        insert.Bind(3, scan.started);
        insert.Bind(4, ChangeKindName(c.kind));
        // The ten texts take $5 to $14, then the answers are $15, the mDNS name $16 and the old
        // mDNS name $17. The order of the list is that of the SQL's parameters, so a new field has
        // to be placed in both.
        int parameter = 5;
        for (const std::string* text :
             {&c.identity, &c.mac, &c.ip, &c.vendor, &c.netbiosName, &c.hostName, &c.oldMac,
              &c.oldIp, &c.oldNetbiosName, &c.oldHostName}) {
            insert.Bind(parameter++, *text);
        }
        insert.Bind(parameter++, AnswersText(c.answers));
        insert.Bind(parameter++, c.mdnsName);
        insert.Bind(parameter, c.oldMdnsName);
        if (!insert.Run()) {
            return Failure("adding a change");
        }
    }
    return WriteHostsAndAddresses(write);
}

// The sightings of the scan's rows, and the rows of scan `scanId` (0: a quiet watch record, whose
// rows are not kept).
StoreStatus SqliteInventoryStore::WriteSightings(const ScanRecord& scan, std::int64_t scanId) {
    StoreStatus status;
    sqlite3_stmt* sighting =
        Cached(scan.watch ? sql::kUpsertHeardSighting : sql::kUpsertSighting, status);
    sqlite3_stmt* row = Cached(sql::kInsertRow, status);
    // Both can be prepared before the test, because a success in the second Cached leaves the
    // first one's failure in `status`.
    if (sighting == nullptr || row == nullptr) {
        return status;
    }
    // A sighting that comes twice in one scan (an address in two sections) counts once.
    std::map<std::string, std::int64_t> sightings;
    for (const ScanRow& r : scan.rows) {
        // The NUL between the parts keeps different rows apart: vendor "ab" with name "c" and
        // vendor "a" with name "bc" would both read "abc" without it.
        std::string key = r.mac;
        for (const std::string* part : {&r.ip, &r.vendor, &r.netbiosName, &r.hostName}) {
            key += '\0';
            key += *part;
        }
        // The key leaves out the discovery values, so of several rows with one key the first
        // decides what its sighting gets. Each row's own values still go into its row below.
        auto known = sightings.find(key);
        if (known == sightings.end()) {
            Statement upsert(sighting);
            upsert.Bind(1, scan.site);
            upsert.Bind(2, r.mac);
            upsert.Bind(3, r.ip);
            upsert.Bind(4, r.vendor);
            upsert.Bind(5, r.netbiosName);
            upsert.Bind(6, r.hostName);
            upsert.Bind(7, scan.started);
            upsert.Bind(8, r.discovery);
            if (upsert.Step() != SQLITE_ROW) {
                return Failure("adding a sighting");
            }
            // The id is kept for later rows with the same key, and `known` is pointed at the new
            // entry because the row insert below reads it. The key may be moved from, as it is not
            // used again.
            known = sightings.emplace(std::move(key), upsert.Int(0)).first;
            if (!upsert.Run()) {
                return Failure("adding a sighting");
            }
        }
        // Without a scan record there is nothing a row could belong to, so only the sighting is
        // written.
        if (scanId == 0) {
            continue;
        }
        Statement insert(row);
        insert.Bind(1, scanId);
        insert.Bind(2, std::int64_t{r.rowNumber});
        insert.Bind(3, std::int64_t{r.section});
        insert.Bind(4, known->second);
        insert.Bind(5, r.dhcpName);
        insert.Bind(6, r.vendorClass);
        insert.Bind(7, r.discovery);
        if (!insert.Run()) {
            return Failure("adding a row");
        }
    }
    return StoreStatus::Ok();
}

// The last part of both paths through WriteInTransaction, and inside its transaction. It writes
// just the hosts and addresses in `write` and leaves the site's others as they are.
StoreStatus SqliteInventoryStore::WriteHostsAndAddresses(const ScanWrite& write) {
    const ScanRecord& scan = write.scan;
    StoreStatus status;
    sqlite3_stmt* host = Cached(sql::kUpsertHost, status);
    if (host == nullptr) {
        return status;
    }
    for (const HostState& h : write.hosts) {
        Statement upsert(host);
        upsert.Bind(1, scan.site);
        // The six texts take $2 to $7, which is why the numbers go on at 8. The discovery values
        // at the end start at $15 and run to $18.
        int parameter = 2;
        for (const std::string* text :
             {&h.identity, &h.mac, &h.ip, &h.vendor, &h.netbiosName, &h.hostName}) {
            upsert.Bind(parameter++, *text);
        }
        upsert.Bind(8, h.firstSeen);
        upsert.Bind(9, h.lastSeen);
        upsert.Bind(10, std::int64_t{h.missedScans});
        upsert.Bind(11, std::int64_t{h.gone ? 1 : 0});
        upsert.Bind(12, std::int64_t{h.random ? 1 : 0});
        upsert.Bind(13, h.dhcpName);
        upsert.Bind(14, h.vendorClass);
        upsert.Bind(15, h.discovery);
        if (!upsert.Run()) {
            return Failure("updating a host");
        }
    }
    sqlite3_stmt* address = Cached(sql::kUpsertAddress, status);
    if (address == nullptr) {
        return status;
    }
    for (const auto& [ip, a] : write.addresses) {
        Statement upsert(address);
        upsert.Bind(1, scan.site);
        upsert.Bind(2, ip);
        upsert.Bind(3, a.mac);
        upsert.Bind(4, a.since);
        upsert.Bind(5, WordsText(a.conflict));
        upsert.Bind(6, a.formerMac);
        upsert.Bind(7, std::int64_t{a.steadyScans});
        if (!upsert.Run()) {
            return Failure("updating an address");
        }
    }
    return StoreStatus::Ok();
}

// Removes old history in one transaction, so that a reader never finds a scan with half of its
// rows gone, and a failure leaves everything as it was.
StoreStatus SqliteInventoryStore::Prune(const std::string& site, Seconds before, int mostScans) {
    StoreStatus status = Execute("BEGIN IMMEDIATE");
    if (!status.ok()) {
        return status;
    }
    if (status = PruneInTransaction(site, before, mostScans); !status.ok()) {
        return Rollback(status);
    }
    if (status = Execute("COMMIT"); !status.ok()) {
        return Rollback(status);
    }
    return StoreStatus::Ok();
}

// The order matters: sightings come last, because how far back they are kept depends on which
// scans are still there after the deletions.
StoreStatus SqliteInventoryStore::PruneInTransaction(const std::string& site, Seconds before,
                                                     int mostScans) {
    StoreStatus status;
    {
        Statement changes(Cached(sql::kDeleteOldChanges, status));
        if (!changes) {
            return status;
        }
        changes.Bind(1, site);
        changes.Bind(2, before);
        if (!changes.Run()) {
            return Failure("removing old changes");
        }
    }
    // The ids are gathered before anything is deleted, so that the query is not walking a table
    // while rows are taken out of it.
    std::vector<std::int64_t> old;
    {
        Statement select(Cached(sql::kSelectOldScans, status));
        if (!select) {
            return status;
        }
        select.Bind(1, site);
        select.Bind(2, before);
        select.Bind(3, std::int64_t{mostScans});
        int result = SQLITE_ROW;
        while ((result = select.Step()) == SQLITE_ROW) {
            old.push_back(select.Int(0));
        }
        if (result != SQLITE_DONE) {
            return Failure("finding old scans");
        }
    }
    sqlite3_stmt* rows = Cached(sql::kDeleteScanRows, status);
    sqlite3_stmt* scans = Cached(sql::kDeleteScan, status);
    if (rows == nullptr || scans == nullptr) {
        return status;
    }
    for (const std::int64_t id : old) {
        // Rows go before their scan, so that no row refers to a scan that has gone.
        for (sqlite3_stmt* statement : {rows, scans}) {
            Statement remove(statement);
            remove.Bind(1, id);
            if (!remove.Run()) {
                return Failure("removing an old scan");
            }
        }
    }
    // The watch's records are removed in the same order, rows first. Both statements take the same
    // two values.
    for (const std::string_view watch : {sql::kDeleteOldWatchRows, sql::kDeleteOldWatchRecords}) {
        Statement remove(Cached(watch, status));
        if (!remove) {
            return status;
        }
        remove.Bind(1, site);
        remove.Bind(2, before);
        if (!remove.Run()) {
            return Failure("removing old records of the watch");
        }
    }
    // Sightings are measured against the oldest scan left, or against `before` when none is. With
    // `before` at 1000 and an older scan still kept from 400, the limit is 400, so that the
    // sightings of that scan stay.
    Seconds oldestKept = before;
    {
        Statement oldest(Cached(sql::kSelectOldestScan, status));
        if (!oldest) {
            return status;
        }
        oldest.Bind(1, site);
        if (oldest.Step() != SQLITE_ROW) {
            return Failure("finding the oldest scan");
        }
        // A site without scans gives a row holding NULL. Read as a number it would be 0 and move
        // the limit back to the beginning of time.
        if (!oldest.IsNull(0)) {
            oldestKept = oldest.Int(0);
        }
    }
    Statement sightings(Cached(sql::kDeleteOldSightings, status));
    if (!sightings) {
        return status;
    }
    sightings.Bind(1, site);
    sightings.Bind(2, oldestKept);
    if (!sightings.Run()) {
        return Failure("removing old sightings");
    }
    return StoreStatus::Ok();
}

// Lists the hosts with the site each belongs to: column 0 is the site's text and the host's
// columns follow from 1. After a failure the list holds what was read so far, unsorted.
StoreStatus SqliteInventoryStore::Hosts(const SiteScope& site, std::vector<HostRecord>& hosts) {
    hosts.clear();
    StoreStatus status;
    Statement select(Cached(sql::kSelectHosts, status));
    if (!select) {
        return status;
    }
    select.Bind(1, site.value_or(""));
    int result = SQLITE_ROW;
    while ((result = select.Step()) == SQLITE_ROW) {
        hosts.push_back({select.Text(0), select.Host(1)});
    }
    if (result != SQLITE_DONE) {
        return Failure("reading the hosts");
    }
    // Sorted here by the shared comparison, so the order does not depend on how the database
    // compares text.
    std::sort(hosts.begin(), hosts.end(), ListedBefore);
    return StoreStatus::Ok();
}

// Gathers what EachChangeSince hands over. If that fails midway, the changes already read remain
// in the list.
StoreStatus SqliteInventoryStore::ChangesSince(Seconds since, const SiteScope& site,
                                               std::vector<ChangeRecord>& changes) {
    changes.clear();
    return EachChangeSince(since, site,
                           [&](ChangeRecord&& change) { changes.push_back(std::move(change)); });
}

// Hands over each change as it is read, so a long history need not fit in memory. The statement is
// in mid-read during the callback, so `each` must not start this same query on the store: the
// cached statement is shared and would be reset under this loop.
StoreStatus SqliteInventoryStore::EachChangeSince(Seconds since, const SiteScope& site,
                                                  const std::function<void(ChangeRecord&&)>& each) {
    StoreStatus status;
    Statement select(Cached(sql::kSelectChangesSince, status));
    if (!select) {
        return status;
    }
    select.Bind(1, since);
    select.Bind(2, site.value_or(""));
    int result = SQLITE_ROW;
    while ((result = select.Step()) == SQLITE_ROW) {
        HandRecordedChange(select, each);
    }
    if (result != SQLITE_DONE) {
        return Failure("reading the changes");
    }
    return StoreStatus::Ok();
}

// Lets a follower read on from where it stopped by passing the returned `lastId` as the next
// `after`. With `after` at 40 and rows numbered 41 and 43 it becomes 43; with no rows it stays 40.
StoreStatus SqliteInventoryStore::ChangesAfter(std::int64_t after, const SiteScope& site,
                                               std::vector<ChangeRecord>& changes,
                                               std::int64_t& lastId) {
    changes.clear();
    lastId = after;
    StoreStatus status;
    Statement select(Cached(sql::kSelectChangesAfter, status));
    if (!select) {
        return status;
    }
    select.Bind(1, after);
    select.Bind(2, site.value_or(""));
    int result = SQLITE_ROW;
    // Kept apart from `lastId` until the whole read has succeeded. After a failure the list is
    // empty and `lastId` is still `after`, so the same call can be repeated without losing or
    // doubling a change.
    std::int64_t highest = after;
    while ((result = select.Step()) == SQLITE_ROW) {
        highest = std::max(highest, AppendRecordedChange(select, changes));
    }
    if (result != SQLITE_DONE) {
        changes.clear();
        return Failure("reading the changes");
    }
    lastId = highest;
    return StoreStatus::Ok();
}

// Gives a follower its starting point. A missing row counts as a failure, so the query has to give
// one even when there are no changes; a NULL in it reads as 0.
StoreStatus SqliteInventoryStore::LastChangeId(std::int64_t& id) {
    id = 0;
    StoreStatus status;
    Statement select(Cached(sql::kSelectLastChangeId, status));
    if (!select) {
        return status;
    }
    if (select.Step() != SQLITE_ROW) {
        return Failure("reading the changes");
    }
    id = select.Int(0);
    return StoreStatus::Ok();
}

// Blocks the calling thread for the whole of `most` without touching the database, and so reports
// no failure.
StoreStatus SqliteInventoryStore::AwaitChanges(std::chrono::milliseconds most, bool& told) {
    // A file tells no one when it is written: the follower reads it after every wait.
    told = false;
    std::this_thread::sleep_for(most);
    return StoreStatus::Ok();
}

StoreStatus SqliteInventoryStore::Scans(Seconds since, const SiteScope& site,
                                        std::vector<ScanSummary>& scans) {
    scans.clear();
    StoreStatus status;
    Statement select(Cached(sql::kSelectScansSince, status));
    if (!select) {
        return status;
    }
    select.Bind(1, since);
    select.Bind(2, site.value_or(""));
    int result = SQLITE_ROW;
    while ((result = select.Step()) == SQLITE_ROW) {
        scans.push_back(ScanSummaryColumns(select));
    }
    if (result != SQLITE_DONE) {
        return Failure("reading the scans");
    }
    return StoreStatus::Ok();
}

// The common body of the four history methods, which differ in their SQL and in whether there are
// bounds. The three statements share $1 for the key and $2 for the site, so the same loop can bind
// them all.
StoreStatus SqliteInventoryStore::QueryHistory(std::string_view hostsSql,
                                               std::string_view sightingsSql,
                                               std::string_view changesSql, const std::string& key,
                                               const SiteScope& site, HostHistory& history,
                                               const std::optional<HistoryBounds>& bounds) {
    history = HostHistory{};
    // One read transaction: the three parts come from the same moment of the database.
    StoreStatus status = Execute("BEGIN");
    if (!status.ok()) {
        return status;
    }
    {
        Statement hosts(Cached(hostsSql, status));
        Statement sightings(Cached(sightingsSql, status));
        Statement changes(Cached(changesSql, status));
        if (!hosts || !sightings || !changes) {
            return Rollback(status);
        }
        for (Statement* s : {&hosts, &sightings, &changes}) {
            s->Bind(1, key);
            s->Bind(2, site.value_or(""));
        }
        // Only the bounded texts have a $3, which takes the most rows wanted.
        if (bounds) {
            sightings.Bind(3, static_cast<std::int64_t>(bounds->sightings));
            changes.Bind(3, static_cast<std::int64_t>(bounds->changes));
        }
        int result = SQLITE_ROW;
        while ((result = hosts.Step()) == SQLITE_ROW) {
            history.hosts.push_back({hosts.Text(0), hosts.Host(1)});
        }
        if (result != SQLITE_DONE) {
            return Rollback(Failure("reading the hosts"));
        }
        while ((result = sightings.Step()) == SQLITE_ROW) {
            history.sightings.push_back(sightings.SightingRow());
        }
        if (result != SQLITE_DONE) {
            return Rollback(Failure("reading the sightings"));
        }
        while ((result = changes.Step()) == SQLITE_ROW) {
            // A row that cannot be turned into a change record is left out and does not fail the
            // whole history.
            if (auto record = changes.ChangeRow()) {
                history.changes.push_back(std::move(*record));
            }
        }
        if (result != SQLITE_DONE) {
            return Rollback(Failure("reading the changes"));
        }
    }
    std::sort(history.hosts.begin(), history.hosts.end(), ListedBefore);
    // Reading newest first lets the bound keep the latest changes; turning them round restores the
    // order of time. Of changes 1 to 9 with a bound of 3, the query gives 9, 8, 7 and the caller
    // gets 7, 8, 9.
    if (bounds) {
        std::reverse(history.changes.begin(), history.changes.end());  // read newest first
    }
    return Execute("COMMIT");
}

StoreStatus SqliteInventoryStore::HistoryOfMac(const std::string& mac, const SiteScope& site,
                                               HostHistory& history) {
    return QueryHistory(sql::kSelectHostsOfMac, sql::kSelectSightingsOfMac,
                        sql::kSelectChangesOfMac, mac, site, history);
}

StoreStatus SqliteInventoryStore::HistoryOfAddress(const std::string& ip, const SiteScope& site,
                                                   HostHistory& history) {
    return QueryHistory(sql::kSelectHostsOfAddress, sql::kSelectSightingsOfAddress,
                        sql::kSelectChangesOfAddress, ip, site, history);
}

// The hosts come from the same query as without bounds, so only sightings and changes are limited.
StoreStatus SqliteInventoryStore::BoundedHistoryOfMac(const std::string& mac, const SiteScope& site,
                                                      const HistoryBounds& bounds,
                                                      HostHistory& history) {
    return QueryHistory(sql::kSelectHostsOfMac, sql::kSelectFirstSightingsOfMac,
                        sql::kSelectNewestChangesOfMac, mac, site, history, bounds);
}

StoreStatus SqliteInventoryStore::BoundedHistoryOfAddress(const std::string& ip,
                                                          const SiteScope& site,
                                                          const HistoryBounds& bounds,
                                                          HostHistory& history) {
    return QueryHistory(sql::kSelectHostsOfAddress, sql::kSelectFirstSightingsOfAddress,
                        sql::kSelectNewestChangesOfAddress, ip, site, history, bounds);
}

// Fills the counts, the sizes of the sweeps and the changes per day of one site. A failure can
// leave the summary half filled, so it counts only when the status is good.
StoreStatus SqliteInventoryStore::SummaryOfSite(const std::string& site, Seconds since,
                                                Seconds until, Seconds freshSince,
                                                SiteSummary& summary) {
    summary = SiteSummary{};
    // One read transaction: the counts and the charts come from the same moment.
    StoreStatus status = Execute("BEGIN");
    if (!status.ok()) {
        return status;
    }
    {
        Statement counts(Cached(sql::kSelectSiteCounts, status));
        Statement any(Cached(sql::kSelectAnyScanSince, status));
        Statement sweeps(Cached(sql::kSelectSweepSizes, status));
        Statement days(Cached(sql::kSelectChangesPerDay, status));
        // The four are prepared before any is stepped, so a text that fails to prepare ends the
        // call before anything is read.
        if (!counts || !any || !sweeps || !days) {
            return Rollback(status);
        }
        counts.Bind(1, site);
        counts.Bind(2, freshSince);
        if (counts.Step() != SQLITE_ROW) {
            return Rollback(Failure("counting the hosts"));
        }
        SiteCountColumns(counts, summary);
        any.Bind(1, site);
        any.Bind(2, since);
        if (any.Step() != SQLITE_ROW) {
            return Rollback(Failure("reading the scans"));
        }
        summary.anyScan = any.Int(0) > 0;
        sweeps.Bind(1, site);
        sweeps.Bind(2, since);
        int result = SQLITE_ROW;
        while ((result = sweeps.Step()) == SQLITE_ROW) {
            summary.sweeps.push_back({sweeps.Int(0), sweeps.Int(1)});
        }
        if (result != SQLITE_DONE) {
            return Rollback(Failure("reading the scans"));
        }
        days.Bind(1, site);
        days.Bind(2, since);
        // The start of the day of `since` is passed beside `since` itself, as the counts are kept
        // by day and `since` may fall in the middle of one.
        days.Bind(3, DayStart(since));
        days.Bind(4, until);
        while ((result = days.Step()) == SQLITE_ROW) {
            AddDayCount(days, summary);
        }
        if (result != SQLITE_DONE) {
            return Rollback(Failure("counting the changes"));
        }
    }
    // Days are added in the order the rows come and put in order once all are in.
    SortDayCounts(summary);
    return Execute("COMMIT");
}

// Runs a query whose text is built for the request. Such texts vary, so they are kept out of the
// cache, and the statement is prepared and finalized within this call.
StoreStatus SqliteInventoryStore::RunPageStatement(
    const std::string& sql, const std::vector<SqlValue>& values,
    const std::function<void(const PageRow&)>& each) {
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &prepared, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(prepared);
        return Failure("preparing a query of the inventory page");
    }
    // Shows the callback a row without letting it bind or step, as Statement itself stays private
    // to the store.
    class Row : public PageRow {
      public:
        explicit Row(const Statement& statement) : statement_(statement) {}
        std::string Text(int column) const override { return statement_.Text(column); }
        std::int64_t Int(int column) const override { return statement_.Int(column); }

      private:
        const Statement& statement_;
    };
    int result = SQLITE_ROW;
    {
        // The block makes the Statement go, and with it the reset, before sqlite3_finalize below;
        // the other way round it would reset freed memory.
        Statement select(prepared);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Parameters count from 1 and the vector from 0: values[0] is $1.
            const int parameter = static_cast<int>(i) + 1;
            if (values[i].isText) {
                select.Bind(parameter, values[i].text);
            } else {
                select.Bind(parameter, values[i].number);
            }
        }
        // One object serves all rows and shows whichever the statement stands on, so the callback
        // has to take what it needs before it returns and must not keep the reference.
        const Row row(select);
        while ((result = select.Step()) == SQLITE_ROW) {
            each(row);
        }
    }
    StoreStatus status =
        result == SQLITE_DONE ? StoreStatus::Ok() : Failure("reading the inventory page's rows");
    sqlite3_finalize(prepared);
    return status;
}

// Moves a database and its companion files to a free name beside it and returns that name, or
// nothing with the reason in `error`. The name is returned even if there was no file to move.
std::optional<std::string> SetAsideDatabase(const std::string& path, Seconds now,
                                            std::string& error) {
    const std::string base = path + kAsideInfix + Stamp(now);
    std::string aside = base;
    // The stamped name is tried first, then "-1" to "-100" after it; if those are taken too, it
    // gives up. The log's name has to be free as well, because a rename replaces what is there.
    for (int n = 1; FileExists(aside) || FileExists(aside + kWalSuffix); ++n) {
        if (n > kMostAsideNames) {
            error = "no free name for it beside it";
            return std::nullopt;
        }
        aside = base + "-" + std::to_string(n);
    }
    // A missing database is accepted, since its log or journal may still lie there and has to be
    // moved out of the way of a new one.
    if (std::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // These can hold changes that are not in the main file, so they must keep the matching name to
    // be of use. Left behind, they would be taken for the files of the next database at this path.
    for (const char* suffix : {kWalSuffix, kJournalSuffix}) {
        if (std::rename((path + suffix).c_str(), (aside + suffix).c_str()) != 0 &&
            errno != ENOENT) {
            // Adding 1 skips the dash, so "-wal" reads as "its wal file: " and the system's
            // reason.
            error = std::string("its ") + (suffix + 1) + " file: " + std::strerror(errno);
            return std::nullopt;
        }
    }
    // The shared-memory file is only an index of the log, which SQLite builds again when needed,
    // so it is dropped and a failure to remove it is not reported.
    std::remove((path + kShmSuffix).c_str());
    return aside;
}

SqliteStoreOpener::SqliteStoreOpener(std::string path, std::chrono::milliseconds pauseBeforeCommit)
    : path_(std::move(path)), pauseBeforeCommit_(pauseBeforeCommit) {}

// Opens for writing, and so creates or migrates the file where needed. A null store is passed on
// with its `status`.
std::unique_ptr<InventoryStore> SqliteStoreOpener::Open(StoreStatus& status) {
    auto store = SqliteInventoryStore::Open(path_, SqliteInventoryStore::Access::kWrite, status);
    if (store) {
        store->SetPauseBeforeCommit(pauseBeforeCommit_);
    }
    return store;
}

std::optional<std::string> SqliteStoreOpener::SetAsideDamaged(std::string& error) {
    return SetAsideDatabase(path_, std::time(nullptr), error);
}

// A store of another kind is reported as current, as there is no file here to compare. Whether the
// file is still the same one is asked first, because the header at the path says nothing about the
// store in use once another file has taken its place.
StoreOpener::Check SqliteStoreOpener::CheckStore(const InventoryStore& store) const {
    const auto* sqlite = dynamic_cast<const SqliteInventoryStore*>(&store);
    if (sqlite == nullptr) {
        return Check::kCurrent;
    }
    if (!sqlite->StillAtPath()) {
        return Check::kReplaced;
    }
    return sqlite->OverwrittenWithForeignData() ? Check::kDamaged : Check::kCurrent;
}

}  // namespace nodulex::history
