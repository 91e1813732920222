/*
 * Runs throwaway PostgreSQL clusters for tests by driving the installed server programs as child
 * processes. A new server goes through folders, initdb, settings, launch and a first database; a
 * standby takes its data from pg_basebackup instead of initdb and shares the other steps up to the
 * launch. The programs are started through one fork-and-exec helper and write to one log per
 * server, which the error texts quote. A positive pid_ means a running server, and a process-wide
 * set mirrors these pids so that an exit handler can stop what is left. SQL goes over the Unix
 * socket, with a new connection for each call.
 */
#include "history/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace nodulex::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUnprivilegedUser = "nobody";
constexpr const char* kFirstDatabase = "nodulex";
// Also the limit for a helper program such as initdb and for a standby to catch up.
constexpr auto kStartWait = std::chrono::seconds(60);
constexpr auto kFastStopWait = std::chrono::seconds(30);
constexpr auto kImmediateStopWait = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(50);
// The port only names the socket file in the server's own folder; one from the pid and a
// count keeps the names apart anyway, and the shared memory keys derived from it.
constexpr int kFirstPort = 20000;
constexpr int kPortRange = 40000;

// The servers alive in this process, stopped at exit when a test never got to do it.
std::mutex& LiveMutex() {
    // Never freed, like the set below: exit handlers and destructors of static objects may still
    // need them while the process shuts down.
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::set<pid_t>& LivePids() {
    static auto* pids = new std::set<pid_t>;
    return *pids;
}

// SIGQUIT asks for an immediate shutdown, which skips the final write of data; nobody reads the
// cluster after the exit. Each wait has no time limit, so the exit lasts until the servers are
// gone.
void StopAllAtExit() {
    std::lock_guard lock(LiveMutex());
    for (pid_t pid : LivePids()) {
        kill(pid, SIGQUIT);
        waitpid(pid, nullptr, 0);
    }
    LivePids().clear();
}

void Track(pid_t pid) {
    static std::once_flag registered;
    // One registration is enough for all servers, because the handler walks the whole set.
    std::call_once(registered, [] { std::atexit(StopAllAtExit); });
    std::lock_guard lock(LiveMutex());
    LivePids().insert(pid);
}

// Belongs after the process has been reaped: from then on the system may give its number to
// another process, which the exit handler would signal.
void Untrack(pid_t pid) {
    std::lock_guard lock(LiveMutex());
    LivePids().erase(pid);
}

bool IsProgram(const fs::path& path) {
    return access(path.c_str(), X_OK) == 0;
}

bool HasServerPrograms(const fs::path& dir) {
    return IsProgram(dir / "initdb") && IsProgram(dir / "postgres");
}

// A file that cannot be opened reads as an empty string, so Log() works before anything was
// logged.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A single quote inside the value is doubled, as the configuration format wants: it's becomes
// 'it''s'.
std::string QuoteConf(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return quoted + "'";
}

// Everything after "%" escapes in a URL's query part.
std::string UrlEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, because isalnum is undefined for negative values and the shift below needs 0 to
    // 255.
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // High four bits first, then the low four: "/" is 0x2F, so it becomes "%2F".
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

// What the child does to itself between fork and exec. Without a uid it stays the test's user and
// gid is ignored; a negative logFd leaves its output where the test's goes.
struct ChildSetup {
    std::optional<uid_t> uid;
    gid_t gid = 0;
    std::string workDir;
    int logFd = -1;
    bool dieWithParent = false;
};

// Starts `argv` with its output into the log; the pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const ChildSetup& setup) {
    // Built before the fork: the child of a threaded process only calls what is safe there.
    std::vector<char*> args;
    for (const std::string& word : argv) {
        // The pointers lead into argv's own strings, which outlive the exec; the cast is only for
        // execv's signature.
        args.push_back(const_cast<char*>(word.c_str()));
    }
    args.push_back(nullptr);
    // Taken before the fork, so that the child can tell later whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // Covers the parent, which gets the child's pid, and a failed fork, which gives -1. Only the
    // child goes on below.
    if (pid != 0) {
        return pid;
    }
    // With an empty input no program can sit waiting for an answer from the terminal.
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
    }
    if (setup.logFd >= 0) {
        // The copies made by dup2 do not carry close-on-exec, so they survive execv while the
        // log's own descriptor is closed by it.
        dup2(setup.logFd, STDOUT_FILENO);
        dup2(setup.logFd, STDERR_FILENO);
    }
    if (setup.uid) {
        // The order matters: groups and gid can only be changed while still root, so setuid comes
        // last. Emptying the group list drops root's supplementary groups, which setuid alone
        // would leave in place.
        if (setgroups(0, nullptr) != 0 || setgid(setup.gid) != 0 || setuid(*setup.uid) != 0) {
            // _exit and not exit: the child inherited the parent's exit handlers, and
            // StopAllAtExit would stop the test's other servers from here.
            _exit(126);
        }
    }
    // After the change of user, which clears it.
    if (setup.dieWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        // A parent that died between the fork and prctl sends no signal any more. The child then
        // has a new parent, so the changed pid gives it away.
        if (getppid() != parent) {
            _exit(1);
        }
    }
    if (chdir(setup.workDir.c_str()) != 0) {
        _exit(126);
    }
    // Returns only on failure, such as a missing program; the caller then sees exit code 127.
    execv(args[0], args.data());
    _exit(127);
}

// Gives the exit code, -1 when the process ended by a signal or cannot be waited for, and
// std::nullopt only when time ran out. An exit with 3 gives 3, a death by SIGKILL gives -1. After
// std::nullopt the process still exists, and the caller has to end and reap it.
std::optional<int> WaitFor(pid_t pid, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0) {
            return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

// Closes the connection on every way out of a scope. It must not be copied, since both copies
// would finish the same connection.
struct PgConnection {
    PGconn* conn;
    ~PgConnection() { PQfinish(conn); }
};

// Adds the double quotes and doubles those inside, so my"db becomes "my""db". When libpq returns
// null the name becomes "", which the server rejects as a zero-length identifier, so the statement
// fails instead of running with an unquoted name.
std::string QuoteIdentifier(PGconn* conn, const std::string& name) {
    char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
    std::string text = quoted != nullptr ? quoted : "\"\"";
    PQfreemem(quoted);
    return text;
}

// The counterpart for values: libpq adds the single quotes itself, so callers must not put their
// own around the result.
std::string QuoteLiteral(PGconn* conn, const std::string& value) {
    char* quoted = PQescapeLiteral(conn, value.c_str(), value.size());
    std::string text = quoted != nullptr ? quoted : "''";
    PQfreemem(quoted);
    return text;
}

}  // namespace

std::string PostgresServer::BinDir() {
#ifdef NODULEX_POSTGRES_BIN_DIR
    if (HasServerPrograms(NODULEX_POSTGRES_BIN_DIR)) {
        return NODULEX_POSTGRES_BIN_DIR;
    }
#endif
    // The newest version installed.
    std::vector<fs::path> found;
    // With the error code a missing folder gives an empty loop instead of an exception, and the
    // function ends with "".
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        if (HasServerPrograms(entry.path() / "bin")) {
            found.push_back(entry.path() / "bin");
        }
    }
    if (found.empty()) {
        return "";
    }
    // Compares the version folders as numbers, since as text "9" would come after "16". For
    // /usr/lib/postgresql/16/bin the parent's name is "16"; a name that does not start with a
    // number counts as 0 and sorts first.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return std::atoi(a.parent_path().filename().c_str()) <
               std::atoi(b.parent_path().filename().c_str());
    });
    return found.back().string();
}

std::optional<std::string> PostgresServer::Unavailable() {
    if (BinDir().empty()) {
        return std::string(
            "no PostgreSQL server programs (initdb, postgres) under /usr/lib/postgresql/*/bin; "
            "install the postgresql package to run this test");
    }
    return std::nullopt;
}

std::unique_ptr<PostgresServer> PostgresServer::Start(std::string& error) {
    return Start(Options{}, error);
}

// Each step needs the one before: the folders and port exist only after InitCluster, and
// CreateDatabase needs a server that answers. On a failure the unique_ptr destroys the half-made
// object, which stops the process and removes its folder.
std::unique_ptr<PostgresServer> PostgresServer::Start(const Options& options, std::string& error) {
    if (auto why = Unavailable()) {
        error = *why;
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used.
    std::unique_ptr<PostgresServer> server(new PostgresServer);
    if (!server->InitCluster(options, error) || !server->Launch(error)) {
        return nullptr;
    }
    if (!server->CreateDatabase(kFirstDatabase)) {
        // The log is copied into the error here because its file goes away with the object on
        // return.
        error =
            "could not create the database " + std::string(kFirstDatabase) + ": " + server->Log();
        return nullptr;
    }
    return server;
}

bool PostgresServer::InitCluster(const Options& options, std::string& error) {
    if (!MakeFolders(error)) {
        return false;
    }
    // initdb makes the data folder itself, as the server's user, who therefore owns it. With
    // trust, local roles need no password until WriteSettings replaces pg_hba.conf.
    if (!RunProgram({BinDir() + "/initdb", "--pgdata=" + dataDir_, "--username=" + superuser_,
                     "--auth=trust", "--encoding=UTF8", "--locale=C.UTF-8", "--no-sync",
                     "--no-instructions"})) {
        error = "initdb failed: " + Log();
        return false;
    }
    return WriteSettings(options, error);
}

std::unique_ptr<PostgresServer> PostgresServer::StartStandby(const PostgresServer& primary,
                                                             std::string& error) {
    std::unique_ptr<PostgresServer> server(new PostgresServer);
    if (!server->MakeFolders(error)) {
        return nullptr;
    }
    // -R writes standby.signal and the primary's connection; the WAL of the copy streams along.
    if (!server->RunProgram({BinDir() + "/pg_basebackup", "--pgdata=" + server->dataDir_,
                             "--host=" + primary.socketDir_,
                             "--port=" + std::to_string(primary.port_),
                             "--username=" + primary.superuser_, "--write-recovery-conf",
                             "--wal-method=stream", "--checkpoint=fast", "--no-sync"})) {
        error = "pg_basebackup failed: " + server->Log();
        return nullptr;
    }
    // The primary's settings came with the copy; its own socket and port come after them.
    Options options;
    // Written again after the defaults, and remembered, so that a standby of this standby gets
    // them too. passwordsForRoles can stay false: the copied pg_hba.conf already holds the
    // primary's choice.
    options.settings = primary.settings_;
    if (!server->WriteSettings(options, error) || !server->Launch(error)) {
        return nullptr;
    }
    return server;
}

bool PostgresServer::Promote() {
    // pg_ctl finds the running server through the data folder, and RunProgram limits the wait to
    // kStartWait.
    return RunProgram({BinDir() + "/pg_ctl", "promote", "--pgdata=" + dataDir_, "--wait"});
}

// No data is copied, only the role changes: this server's history must not have gone its own way
// past the point where the new primary branched off, or it cannot follow.
bool PostgresServer::FollowAsStandby(const PostgresServer& primary) {
    if (Running() && !Stop()) {
        return false;
    }
    // The file's presence is what makes the server start as a standby; it stays empty.
    std::ofstream marker(dataDir_ + "/standby.signal", std::ios::trunc);
    // This file is read after postgresql.conf and the last entry for a name wins, so an appended
    // line replaces an earlier primary_conninfo.
    std::ofstream conf(dataDir_ + "/postgresql.auto.conf", std::ios::app);
    conf << "primary_conninfo = "
         << QuoteConf("host=" + primary.socketDir_ + " port=" + std::to_string(primary.port_) +
                      " user=" + primary.superuser_)
         << "\n";
    if (!marker.flush() || !conf.flush()) {
        return false;
    }
    marker.close();
    conf.close();
    // A marker newly made by a root test belongs to root, so it is handed to the server's user.
    // postgresql.auto.conf is only appended to and keeps its owner.
    if (runAsUid_) {
        const std::string signalFile = dataDir_ + "/standby.signal";
        if (chown(signalFile.c_str(), *runAsUid_, runAsGid_) != 0) {
            return false;
        }
    }
    return StartAgain();
}

bool PostgresServer::RunProgram(const std::vector<std::string>& argv) const {
    // Opened by the test and passed on as a descriptor, so the server's user needs no right to the
    // file. O_APPEND keeps writers from overwriting each other when a program such as pg_ctl runs
    // beside the server.
    const int logFd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ChildSetup setup{runAsUid_, runAsGid_, dir_, logFd, false};
    const pid_t pid = Spawn(argv, setup);
    const auto status = pid > 0 ? WaitFor(pid, kStartWait) : std::optional<int>(-1);
    close(logFd);
    // Only a timeout leaves the optional empty; the program is then killed and reaped so that it
    // does not linger.
    if (!status && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // An empty optional never equals 0, so a timeout counts as a failure like any other exit code.
    return status == 0;
}

bool PostgresServer::MakeFolders(std::string& error) {
    // An array and not a literal pointer, because mkdtemp writes the chosen name over the X's.
    char pattern[] = "/tmp/nodulex-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "no temporary folder for the server";
        return false;
    }
    // Set as soon as the folder exists, so that the destructor removes it even if a later step
    // fails.
    dir_ = pattern;
    dataDir_ = dir_ + "/data";
    socketDir_ = dir_ + "/socket";
    logFile_ = dir_ + "/server.log";
    if (mkdir(socketDir_.c_str(), 0755) != 0) {
        error = "no socket folder for the server";
        return false;
    }
    // Other users (a gateway's CGI program, say) may reach the socket.
    chmod(dir_.c_str(), 0755);
    if (geteuid() == 0) {
        const passwd* user = getpwnam(kUnprivilegedUser);
        if (user == nullptr) {
            error = std::string("no user ") + kUnprivilegedUser + " to run the server as";
            return false;
        }
        // Copied at once, since getpwnam returns storage that a later lookup may overwrite.
        runAsUid_ = user->pw_uid;
        runAsGid_ = user->pw_gid;
        superuser_ = kUnprivilegedUser;
        // The server's user has to create the data folder in dir_ and the socket in socketDir_,
        // both made by root.
        if (chown(dir_.c_str(), *runAsUid_, runAsGid_) != 0 ||
            chown(socketDir_.c_str(), *runAsUid_, runAsGid_) != 0) {
            error = "could not give the server's folder to " + superuser_;
            return false;
        }
    } else {
        const passwd* user = getpwuid(geteuid());
        // A user id without a passwd entry, as in some containers, still gets a superuser name.
        superuser_ = user != nullptr ? user->pw_name : "postgres";
    }
    static std::atomic<int> count{0};
    // Ports run from 20000 to 59999. Pid 1234 gives 19744 for its first server, so port 39744, and
    // 39745 for the next; pid 5000 gives 80000, which wraps to 0 and port 20000. The factor leaves
    // 16 numbers before the next pid's begin.
    port_ = kFirstPort + static_cast<int>((getpid() * 16L + count++) % kPortRange);
    return true;
}

// Must follow initdb or pg_basebackup, because it appends to the postgresql.conf they leave. The
// last entry for a name wins, so these lines override the copied or default ones, and the test's
// own settings override these.
bool PostgresServer::WriteSettings(const Options& options, std::string& error) {
    settings_ = options.settings;
    std::ofstream conf(dataDir_ + "/postgresql.conf", std::ios::app);
    conf << "\n# The test's own server: its socket only, no durability.\n"
         << "listen_addresses = ''\n"
         << "unix_socket_directories = " << QuoteConf(socketDir_) << "\n"
         << "unix_socket_permissions = 0777\n"
         << "port = " << port_ << "\n"
         << "fsync = off\n"
         << "synchronous_commit = off\n"
         << "full_page_writes = off\n"
         << "shared_buffers = 32MB\n"
         << "max_connections = 100\n";
    for (const std::string& setting : options.settings) {
        // Splits at the first "=", so a value may contain more of them: "a=b=c" sets a to 'b=c'.
        // Without any "=" the whole text is the name and the value is empty.
        const auto equals = setting.find('=');
        conf << setting.substr(0, equals) << " = "
             << QuoteConf(equals == std::string::npos ? "" : setting.substr(equals + 1)) << "\n";
    }
    if (!conf.flush()) {
        error = "could not write the server's settings";
        return false;
    }
    if (options.passwordsForRoles) {
        std::ofstream hba(dataDir_ + "/pg_hba.conf", std::ios::trunc);
        // The first matching line decides, so the superuser's lines come before the general one.
        // Replication needs its own line because "all" does not cover it, and pg_basebackup and
        // standbys connect that way.
        hba << "local all " << superuser_ << " trust\n"
            << "local replication " << superuser_ << " trust\n"
            << "local all all scram-sha-256\n";
        if (!hba.flush()) {
            error = "could not write the server's pg_hba.conf";
            return false;
        }
    }
    return true;
}

bool PostgresServer::Launch(std::string& error) {
    const int logFd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ChildSetup setup{runAsUid_, runAsGid_, dir_, logFd, true};
    // postgres stays in the foreground, so this pid is the server's main process, the one to
    // signal and wait for.
    pid_ = Spawn({BinDir() + "/postgres", "-D", dataDir_}, setup);
    close(logFd);
    if (pid_ <= 0) {
        pid_ = -1;
        error = "could not start postgres";
        return false;
    }
    // Before the wait for readiness, so that an exit during it still stops the server.
    Track(pid_);
    // The timeout keeps a single ping from blocking for long, so the deadline and the check for an
    // early end get their turn.
    const std::string conninfo = ConnInfo("postgres") + " connect_timeout=2";
    const auto deadline = Clock::now() + kStartWait;
    while (Clock::now() < deadline) {
        // Holds only once the server accepts connections; a socket that exists while the server is
        // still starting up does not count.
        if (PQping(conninfo.c_str()) == PQPING_OK) {
            return true;
        }
        int status = 0;
        // A server that gives up, over a bad setting for instance, is noticed here instead of
        // after the full wait. This call has reaped it, so the pid must be forgotten at once and
        // never signalled again.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            Untrack(pid_);
            pid_ = -1;
            error = "postgres ended at its start: " + Log();
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    // Before the log is read, so that the error also shows the lines of the shutdown.
    Stop();
    error = "postgres did not get ready: " + Log();
    return false;
}

PostgresServer::~PostgresServer() {
    // First, because a live server would go on writing into the folder being removed.
    Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

// The values go in unquoted, so a database or user name must not hold spaces, quotes or
// backslashes; Url() escapes its parts.
std::string PostgresServer::ConnInfo(const std::string& database, const std::string& user) const {
    return "host=" + socketDir_ + " port=" + std::to_string(port_) + " dbname=" + database +
           " user=" + (user.empty() ? superuser_ : user);
}

std::string PostgresServer::ConnInfoOf(const std::vector<const PostgresServer*>& servers,
                                       const std::string& database) {
    std::string hosts;
    std::string ports;
    for (const PostgresServer* server : servers) {
        hosts += (hosts.empty() ? "" : ",") + server->socketDir_;
        ports += (ports.empty() ? "" : ",") + std::to_string(server->port_);
    }
    // One user serves all hosts, taken from the first server; a standby made by StartStandby has
    // the same superuser as its primary.
    return "host=" + hosts + " port=" + ports + " dbname=" + database +
           " user=" + (servers.empty() ? std::string() : servers.front()->superuser_);
}

// The primary's position is read once, so later writes are not waited for. Replay is what is
// compared, not receipt, so queries on the standby then see the rows.
bool PostgresServer::CaughtUpWith(const PostgresServer& primary) const {
    std::string lsn;
    // Where the next record goes, not where WAL was written: with commits not waiting for the
    // disk, the last one may still be in the primary's buffers.
    if (!primary.RunSql("postgres", "SELECT pg_current_wal_insert_lsn()", &lsn)) {
        return false;
    }
    // RunSql ends each row with a newline, which must not get into the SQL literal below.
    lsn = lsn.substr(0, lsn.find('\n'));
    const auto deadline = Clock::now() + kStartWait;
    std::string replayed;
    // The cast compares positions as numbers, since as text "0/9000000" would come after
    // "0/10000000". A failed query is tried again like a "not yet"; a null position, from a server
    // that has replayed nothing, gives an empty line and runs into the deadline.
    while (!RunSql("postgres", "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn",
                   &replayed) ||
           replayed != "t\n") {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

std::string PostgresServer::Url(const std::string& database, const std::string& user) const {
    // The socket folder goes into the query part because its slashes cannot stand in the host's
    // place: /tmp/a becomes %2Ftmp%2Fa.
    return "postgresql://" + UrlEncode(user.empty() ? superuser_ : user) + "@/" +
           UrlEncode(database) + "?host=" + UrlEncode(socketDir_) +
           "&port=" + std::to_string(port_);
}

std::string PostgresServer::Log() const {
    return ReadFile(logFile_);
}

// The process is gone on return in any case; false means that it took SIGKILL. The waits add up to
// 40 seconds at most before that. A server that had already ended by itself counts as stopped, as
// its exit code is not looked at.
bool PostgresServer::Stop() {
    if (pid_ <= 0) {
        return true;
    }
    // Fast shutdown: the sessions are ended, the data is written.
    kill(pid_, SIGINT);
    bool stopped = WaitFor(pid_, kFastStopWait).has_value();
    if (!stopped) {
        kill(pid_, SIGQUIT);  // immediate shutdown
        stopped = WaitFor(pid_, kImmediateStopWait).has_value();
    }
    if (!stopped) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Untrack(pid_);
    pid_ = -1;
    return stopped;
}

// Uses the same data, socket folder and port, so connection strings handed out earlier stay valid.
// The reason for a failure is only in Log().
bool PostgresServer::StartAgain() {
    if (pid_ > 0) {
        return true;
    }
    std::string error;
    return Launch(error);
}

// Each call is a session of its own, so temporary tables, SET and open transactions do not last to
// the next. Several statements in one call run as a single transaction unless they contain their
// own BEGIN or COMMIT.
bool PostgresServer::RunSql(const std::string& database, const std::string& sql,
                            std::string* output) const {
    PgConnection connection{PQconnectdb(ConnInfo(database).c_str())};
    if (PQstatus(connection.conn) != CONNECTION_OK) {
        if (output != nullptr) {
            *output = PQerrorMessage(connection.conn);
        }
        return false;
    }
    PGresult* result = PQexec(connection.conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // A command without rows and a query with rows have different success codes; a blank `sql`
    // gives neither and counts as a failure.
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (output != nullptr) {
        output->clear();
        if (!ok) {
            *output = PQerrorMessage(connection.conn);
        } else {
            // A command has no rows, so its output stays empty. A null field reads as an empty
            // string: the rows (1, a) and (2, null) give the lines "1|a" and "2|".
            for (int row = 0; row < PQntuples(result); ++row) {
                for (int field = 0; field < PQnfields(result); ++field) {
                    *output += (field > 0 ? "|" : "");
                    *output += PQgetvalue(result, row, field);
                }
                *output += "\n";
            }
        }
    }
    PQclear(result);
    return ok;
}

// The connection here only serves the quoting, which depends on its encoding; RunSql opens
// another. CREATE DATABASE cannot run inside a transaction, so it must stay the only statement of
// its call.
bool PostgresServer::CreateDatabase(const std::string& name) const {
    PgConnection connection{PQconnectdb(ConnInfo("postgres").c_str())};
    return RunSql("postgres", "CREATE DATABASE " + QuoteIdentifier(connection.conn, name));
}

// Runs from "postgres" because a session cannot drop the database it is in. FORCE ends other
// sessions that would block the drop, and a database that does not exist counts as success.
bool PostgresServer::DropDatabase(const std::string& name) const {
    PgConnection connection{PQconnectdb(ConnInfo("postgres").c_str())};
    return RunSql("postgres", "DROP DATABASE IF EXISTS " + QuoteIdentifier(connection.conn, name) +
                                  " WITH (FORCE)");
}

bool PostgresServer::CreateRole(const std::string& role, const std::string& password) const {
    PgConnection connection{PQconnectdb(ConnInfo("postgres").c_str())};
    std::string sql = "CREATE ROLE " + QuoteIdentifier(connection.conn, role) + " LOGIN";
    // Without a password the role can log in only where pg_hba.conf trusts it, so not on a server
    // started with passwordsForRoles.
    if (!password.empty()) {
        sql += " PASSWORD " + QuoteLiteral(connection.conn, password);
    }
    return RunSql("postgres", sql);
}

// Runs in `database` itself, since schemas, tables and default privileges belong to one database,
// while the role must already exist in the cluster. Sent as one call, the grants take effect
// together or not at all. ON ALL TABLES reaches only present tables; the default privileges cover
// later ones, but only those made by the superuser who runs this.
bool PostgresServer::GrantWriter(const std::string& database, const std::string& role) const {
    PgConnection connection{PQconnectdb(ConnInfo("postgres").c_str())};
    const std::string who = QuoteIdentifier(connection.conn, role);
    return RunSql(database,
                  "GRANT CONNECT ON DATABASE " + QuoteIdentifier(connection.conn, database) +
                      " TO " + who + ";" + "GRANT USAGE ON SCHEMA public TO " + who + ";" +
                      "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO " +
                      who + ";" + "GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO " +
                      who + ";" +
                      "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, "
                      "DELETE ON TABLES TO " +
                      who + ";" +
                      "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE, SELECT ON "
                      "SEQUENCES TO " +
                      who + ";");
}

// Built like GrantWriter, with SELECT as the only right on tables and nothing on sequences.
bool PostgresServer::GrantReader(const std::string& database, const std::string& role) const {
    PgConnection connection{PQconnectdb(ConnInfo("postgres").c_str())};
    const std::string who = QuoteIdentifier(connection.conn, role);
    return RunSql(database,
                  "GRANT CONNECT ON DATABASE " + QuoteIdentifier(connection.conn, database) +
                      " TO " + who + ";" + "GRANT USAGE ON SCHEMA public TO " + who + ";" +
                      "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + who + ";" +
                      "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO " + who +
                      ";");
}

}  // namespace nodulex::testing
