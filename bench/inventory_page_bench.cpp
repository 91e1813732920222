// The inventory page at its intended size: fills an SQLite history and a PostgreSQL one (a
// server of the run's own, initdb in a temporary folder, its socket only) with the history of
// bench/inventory_fill.h, then times every kind of page as a web server gets it, by running the
// real NX_Inventory.cgi in a folder whose NX_Inventory.conf names the database, and
// `nodulexctl changes --since @0` over the 1,000,000 changes.
//
//   inventory_page_bench BIN_DIR [--store sqlite|postgres|both] [--rounds N] [--keep DIR]
//
// BIN_DIR holds NX_Inventory.cgi and nodulexctl; --keep leaves the SQLite file (history.db) in
// DIR. Prints one line per page and store: the median and the slowest of N runs (default 5),
// its status and size. Run as root (the server runs as nobody); a few minutes.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/inventory_fill.h"
#include "history/postgres_inventory_store.h"
#include "history/postgres_server.h"
#include "history/sqlite_inventory_store.h"

namespace {

using namespace nodulex;
using nodulex::testing::PostgresServer;
using Clock = std::chrono::steady_clock;

// Loads a large history into one or both stores and measures whole child processes that read it.
// The entry point takes one `now` for all stores, so that their histories end at the same moment;
// each fill creates the schema before it inserts rows. TimeStore then writes the configuration the
// CGI reads and passes each page through Rounds to RunProgram, which forks, waits and collects the
// output from a file. A failed fill skips its own timings and the store after it, and makes the
// exit status 1.
constexpr int kDefaultRounds = 5;
// The median is held against this, not the slowest run. TimeStore's label spells out the 200, so
// the two change together.
constexpr double kTargetMs = 200;
constexpr char kPostgresDatabase[] = "history";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Page {
    std::string what;
    std::string query;  // the query string; "" the first page
};

// Sites count from 0, so kBigSites itself (4) is the lab's number, one past the last big site. The
// queries go into QUERY_STRING as they stand, so a value with special characters must be written
// here already percent-encoded.
std::vector<Page> Pages() {
    return {
        {"first page", ""},
        {"a text that matches nothing", "text=no-such-host-anywhere"},
        {"state and kind filter (gone, moved)", "state=gone&kind=moved"},
        {"host page by MAC", "host=" + bench::FillMac(0, 12345)},
        {"host page by address", "host=" + bench::FillAddress(1, 4321)},
        {"host page of a lab host", "host=" + bench::FillMac(bench::kBigSites, 321)},
        {"site overview (75,000 hosts)", "overview=" + bench::BigSiteName(0)},
        {"site overview (lab, 90 days of 5-minute scans)",
         std::string("overview=") + bench::kLabSite},
        {"page of the lab (2000 hosts)", std::string("site=") + bench::kLabSite},
    };
}

struct Run {
    double ms = 0;
    // Stays -1 when the fork or the wait fails, and is -1 too for a program ended by a signal.
    int exitStatus = -1;
    std::string firstLine;  // of standard output
    long long bytes = 0;
};

// `argv` with standard output into `out`, in `folder`, with `environment` added.
Run RunProgram(const std::vector<std::string>& argv, const std::string& folder,
               const std::vector<std::string>& environment, const std::string& out) {
    Run run;
    // The clock starts before the fork and stops once the child is reaped, so a figure includes
    // process start and exit but not the reading back of the output.
    const auto began = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Comes before `out` is opened and the program started, so relative paths would be
        // resolved inside `folder`; the callers pass absolute ones. The child leaves by _exit on
        // failure, so that output still buffered by the parent is not written a second time.
        if (chdir(folder.c_str()) != 0) {
            _exit(127);
        }
        // putenv keeps the pointer instead of copying the text; the strings live in the child's
        // copy of the vector until execv replaces the process. The rest of the parent's
        // environment is inherited.
        for (const std::string& variable : environment) {
            putenv(const_cast<char*>(variable.c_str()));
        }
        // Rounds, and the pages of a store, reuse one file: without O_TRUNC a short answer would
        // keep the tail of a longer one before it.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
            _exit(127);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        // No PATH search is made, and execv returns only when it fails; 127 is then the exit
        // status, as in a shell.
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.ms = Ms(Clock::now() - began);
    std::ifstream file(out);
    std::getline(file, run.firstLine);
    // getline removes the line feed only; a header line that ends in CR LF would carry its CR into
    // the printed figures.
    if (!run.firstLine.empty() && run.firstLine.back() == '\r') {
        run.firstLine.pop_back();
    }
    struct stat info {};
    // The size counts everything the program wrote, CGI headers included; -1 means that the file
    // could not be examined.
    run.bytes = stat(out.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
    return run;
}

struct Timing {
    double p50 = 0;
    double most = 0;
    // The final round's run: the printed status and size come from it alone, while the times cover
    // all rounds.
    Run last;
};

// Needs `rounds` of at least 1, since the median and the slowest are read from `times` without a
// check for empty; ReadOptions refuses less.
Timing Rounds(int rounds, const std::vector<std::string>& argv, const std::string& folder,
              const std::vector<std::string>& environment, const std::string& out) {
    std::vector<double> times;
    Timing timing;
    for (int i = 0; i < rounds; ++i) {
        timing.last = RunProgram(argv, folder, environment, out);
        times.push_back(timing.last.ms);
    }
    std::sort(times.begin(), times.end());
    // With 5 runs this is times[2], the third fastest; with 4 it is also times[2], the upper of
    // the middle two, with no averaging.
    timing.p50 = times[times.size() / 2];
    timing.most = times.back();
    return timing;
}

// The text may hold several statements; SQLite runs them in order and stops at the first that
// fails.
bool SqliteExec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) {
        std::fprintf(stderr, "inventory_page_bench: SQLite: %s\n",
                     error != nullptr ? error : sqlite3_errmsg(db));
    }
    sqlite3_free(error);
    return ok;
}

// The schema as the daemon makes it, then the history; false when a step failed.
bool FillSqlite(const std::string& path, history::Seconds now) {
    history::StoreStatus status;
    // The returned store is only tested and then dropped: opening it for writing is what makes the
    // schema, and the fill uses a connection of its own.
    if (!history::SqliteInventoryStore::Open(path, history::SqliteInventoryStore::Access::kWrite,
                                             status)) {
        std::fprintf(stderr, "inventory_page_bench: %s\n", status.message.c_str());
        return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // A failed open can still hand back a handle that has to be closed; closing a null one
        // does nothing.
        sqlite3_close(db);
        return false;
    }
    // A negative cache size counts KiB, so this is 256 MiB, for this connection only and not for
    // the programs timed later. The index lets the fill find numbers by value instead of reading
    // the whole table.
    bool ok = SqliteExec(db, "PRAGMA cache_size=-262144") &&
              SqliteExec(db, bench::SqliteNumbersStatement()) &&
              SqliteExec(db, "CREATE UNIQUE INDEX numbers_by_n ON numbers (n)");
    for (const std::string& statement : bench::FillStatements(now)) {
        // Each statement is one transaction. After a failure the remaining ones are skipped, and
        // the COMMIT behind the failed one is not reached, so closing the connection rolls it
        // back.
        ok = ok && SqliteExec(db, "BEGIN; " + statement + "; COMMIT");
    }
    // ANALYZE comes after the rows so that the planner's statistics describe the full tables. The
    // checkpoint moves the content of a write-ahead log into the main file, which --keep relies on
    // when it moves that one file.
    ok = ok && SqliteExec(db, "DROP TABLE numbers") && SqliteExec(db, "ANALYZE") &&
         SqliteExec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return ok;
}

bool FillPostgres(const PostgresServer& server, history::Seconds now) {
    history::StoreStatus status;
    // The order matters: the database must exist before the store can open it, and the open makes
    // the tables that the statements below fill.
    if (!server.CreateDatabase(kPostgresDatabase) ||
        !history::PostgresInventoryStore::Open(server.ConnInfo(kPostgresDatabase),
                                               history::PostgresInventoryStore::Access::kWrite,
                                               status)) {
        std::fprintf(stderr, "inventory_page_bench: %s\n", status.message.c_str());
        return false;
    }
    std::vector<std::string> statements = {bench::PostgresNumbersStatement(),
                                           "CREATE UNIQUE INDEX numbers_by_n ON numbers (n)"};
    for (const std::string& statement : bench::FillStatements(now)) {
        // The rows name scans that are there: the bulk fill skips the per-row reference checks.
        statements.push_back("SET session_replication_role = replica; " + statement);
    }
    statements.push_back("DROP TABLE numbers");
    // The fill gave the ids; the daemon's next ones come after them.
    for (const char* table : {"scans", "sightings", "changes"}) {
        // setval marks the highest id as used: if that is 1000, the next row gets 1001 instead of
        // colliding with a filled one.
        statements.push_back(std::string("SELECT setval(pg_get_serial_sequence('") + table +
                             "', 'id'), (SELECT MAX(id) FROM " + table + "))");
    }
    // PostgreSQL refuses VACUUM inside a transaction block, so it stays a statement of its own.
    statements.push_back("VACUUM ANALYZE");
    for (const std::string& statement : statements) {
        std::string output;
        if (!server.RunSql(kPostgresDatabase, statement, &output)) {
            std::fprintf(stderr, "inventory_page_bench: PostgreSQL: %s\n", output.c_str());
            return false;
        }
    }
    return true;
}

// Printed before the fills and after the timings, to show whether other work on the machine may
// have disturbed the figures.
void PrintLoad() {
    std::ifstream load("/proc/loadavg");
    std::string a, b, c;
    load >> a >> b >> c;
    std::printf("load average: %s %s %s\n", a.c_str(), b.c_str(), c.c_str());
}

struct Options {
    std::string binDir;
    bool sqlite = true;
    bool postgres = true;
    int rounds = kDefaultRounds;
    std::string keep;
};

bool ReadOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option that comes last without its value matches no branch below and is refused.
        const bool valued = i + 1 < args.size();
        if (args[i] == "--store" && valued) {
            const std::string store = args[++i];
            // "both" satisfies both comparisons; an unknown name satisfies neither and is refused.
            options.sqlite = store == "sqlite" || store == "both";
            options.postgres = store == "postgres" || store == "both";
            if (!options.sqlite && !options.postgres) {
                return false;
            }
        } else if (args[i] == "--rounds" && valued) {
            options.rounds = std::atoi(args[++i].c_str());
            // atoi gives 0 for text that is no number, so this refuses that as well as zero and
            // negative counts.
            if (options.rounds < 1) {
                return false;
            }
        } else if (args[i] == "--keep" && valued) {
            options.keep = args[++i];
        } else if (options.binDir.empty() && !args[i].starts_with("-")) {
            options.binDir = args[i];
        } else {
            return false;
        }
    }
    if (options.binDir.empty()) {
        return false;
    }
    // The programs run in folders of their own.
    char* absolute = realpath(options.binDir.c_str(), nullptr);
    // A folder that does not exist ends here in the usage text, before any time goes into a fill.
    if (absolute == nullptr) {
        return false;
    }
    options.binDir = absolute;
    std::free(absolute);
    return true;
}

struct Store {
    std::string name;
    // A file path for SQLite, a connection string for PostgreSQL.
    std::string database;  // as NX_Inventory.conf and --database name it
    std::string folder;    // the CGI's working folder
};

void TimeStore(const Options& options, const Store& store, const std::string& work) {
    mkdir(store.folder.c_str(), 0700);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first CGI starts.
    std::ofstream(store.folder + "/NX_Inventory.conf") << "database = " << store.database << "\n";
    const std::string cgi = options.binDir + "/NX_Inventory.cgi";
    const std::string out = work + "/page.out";
    for (const Page& page : Pages()) {
        const Timing t = Rounds(
            options.rounds, {cgi}, store.folder,
            {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", "QUERY_STRING=" + page.query}, out);
        std::printf("%-10s %-48s p50 %7.1f ms, slowest %7.1f ms%s  (%s, %lld bytes)\n",
                    store.name.c_str(), page.what.c_str(), t.p50, t.most,
                    t.p50 <= kTargetMs ? "" : "  OVER 200 ms", t.last.firstLine.c_str(),
                    t.last.bytes);
    }
    // The command-line tool gets the database as an argument instead of from the configuration
    // file, and its time is not held against the page target.
    const Timing t = Rounds(
        options.rounds,
        {options.binDir + "/nodulexctl", "changes", "--since", "@0", "--database", store.database},
        store.folder, {}, work + "/changes-" + store.name + ".out");
    std::printf("%-10s %-48s p50 %7.1f ms, slowest %7.1f ms  (exit %d, %lld bytes)\n",
                store.name.c_str(), "nodulexctl changes --since @0", t.p50, t.most,
                t.last.exitStatus, t.last.bytes);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: inventory_page_bench BIN_DIR [--store sqlite|postgres|both] "
                     "[--rounds N] [--keep DIR]\n");
        return 2;
    }
    char pattern[] = "/tmp/nodulex-pagebench-XXXXXX";
    // mkdtemp writes the chosen name into `pattern`, which is why that is an array and not a
    // pointer to a literal.
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::string work = pattern;
    // Nothing calls this by itself: each return below this point has to be preceded by it, or the
    // folder with its large database stays in /tmp.
    const auto cleanup = [&] { std::system(("rm -rf '" + work + "'").c_str()); };
    const history::Seconds now = static_cast<history::Seconds>(std::time(nullptr));
    PrintLoad();
    // The changes add up as 4 * 245,000 + 20,000 = 1,000,000.
    std::printf("history: %d sites of %d hosts, %d of %d; %d changes; %d days\n", bench::kBigSites,
                bench::kBigSiteHosts, 1, bench::kLabHosts,
                bench::kBigSites * bench::kBigSiteChanges + bench::kLabChanges, bench::kFillDays);
    bool ok = true;
    if (options.sqlite) {
        const std::string path = work + "/history.db";
        const auto began = Clock::now();
        ok = FillSqlite(path, now);
        std::printf("SQLite filled in %.1f s\n", Ms(Clock::now() - began) / 1000);
        std::fflush(stdout);
        if (ok) {
            TimeStore(options, {"SQLite", path, work + "/sqlite"}, work);
        }
        // The move waits until the timings are done, since the configuration names the file at its
        // first path. DIR must already exist.
        if (ok && !options.keep.empty()) {
            std::system(("mv -f '" + path + "' '" + options.keep + "/history.db'").c_str());
        }
    }
    if (ok && options.postgres) {
        std::string error;
        PostgresServer::Options settings;
        settings.settings = {"shared_buffers=256MB", "max_wal_size=4GB", "work_mem=64MB"};
        // `server` has to outlive TimeStore, whose programs connect to it.
        auto server = PostgresServer::Start(settings, error);
        if (!server) {
            std::fprintf(stderr, "inventory_page_bench: %s\n", error.c_str());
            cleanup();
            return 1;
        }
        const auto began = Clock::now();
        ok = FillPostgres(*server, now);
        std::printf("PostgreSQL filled in %.1f s\n", Ms(Clock::now() - began) / 1000);
        std::fflush(stdout);
        if (ok) {
            TimeStore(options, {"PostgreSQL", server->ConnInfo(kPostgresDatabase), work + "/pg"},
                      work);
        }
    }
    PrintLoad();
    cleanup();
    return ok ? 0 : 1;
}
