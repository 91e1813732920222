// A PostgreSQL server of the test's own: a cluster made by initdb in a temporary folder, served
// by a postgres process that is a child of the test, on a Unix socket in a private folder only
// (no TCP). Run as `nobody` when the test runs as root (the server refuses root), else as the
// current user. The server stops with the object, at exit, and with the test process itself
// when that dies (the parent-death signal), so a crashing test leaves no server behind.
//
// Start it from a thread that lives as long as the server, such as the test's main thread: the
// parent-death signal follows the thread that started it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nodulex::testing {

class PostgresServer {
  public:
    struct Options {
        // Roles other than the superuser log in with a password (scram-sha-256) rather than
        // without one; the superuser always logs in without.
        bool passwordsForRoles = false;
        // More server settings, each "name=value", such as "shared_buffers=256MB".
        std::vector<std::string> settings;
    };

    // Why no server can be started here (the PostgreSQL programs are not installed), or
    // std::nullopt when one can.
    static std::optional<std::string> Unavailable();
    // The folder of initdb, pg_ctl and postgres, or "" when there is none.
    static std::string BinDir();

    // A running server with the database "nodulex", or nullptr with `error` saying why.
    static std::unique_ptr<PostgresServer> Start(std::string& error);
    static std::unique_ptr<PostgresServer> Start(const Options& options, std::string& error);
    // A hot standby of `primary`, copied from it by pg_basebackup -R and streaming its WAL
    // over the primary's socket; running, or nullptr with `error` saying why.
    static std::unique_ptr<PostgresServer> StartStandby(const PostgresServer& primary,
                                                        std::string& error);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A libpq connection string: "host=<socket folder> port=<port> dbname=<database>
    // user=<user>"; the superuser when `user` is empty.
    std::string ConnInfo(const std::string& database = "nodulex",
                         const std::string& user = "") const;
    // One connection string naming several servers (a primary and its standbys), tried in
    // their order: "host=<socket>,<socket> port=<port>,<port> dbname=... user=...".
    static std::string ConnInfoOf(const std::vector<const PostgresServer*>& servers,
                                  const std::string& database = "nodulex");
    // The same as a URL: "postgresql://<user>@/<database>?host=<socket folder>&port=<port>".
    std::string Url(const std::string& database = "nodulex", const std::string& user = "") const;
    const std::string& SocketDir() const { return socketDir_; }
    int Port() const { return port_; }
    const std::string& Superuser() const { return superuser_; }
    // The server's log so far, for failure messages.
    std::string Log() const;
    bool Running() const { return pid_ > 0; }

    // Stops the server (a fast shutdown; an immediate one when that hangs) and waits for it
    // to be gone; its data stays for StartAgain.
    bool Stop();
    bool StartAgain();
    // A standby becomes a primary (pg_ctl promote), waiting until it takes writes.
    bool Promote();
    // A server (a former primary, say) stops and starts again as a standby of `primary`.
    bool FollowAsStandby(const PostgresServer& primary);
    // Waits until this standby has replayed all that `primary` has written so far.
    bool CaughtUpWith(const PostgresServer& primary) const;

    // Runs `sql` (one or more statements) as the superuser in `database`. `output`, when given,
    // gets the last statement's rows, one a line, the fields separated by '|'; on failure it
    // gets the server's message.
    bool RunSql(const std::string& database, const std::string& sql,
                std::string* output = nullptr) const;
    bool CreateDatabase(const std::string& name) const;
    bool DropDatabase(const std::string& name) const;

    // A login role, with `password` when not empty.
    bool CreateRole(const std::string& role, const std::string& password = "") const;
    // Rights of a daemon's writer on the tables already in `database` and on those the
    // superuser makes later: read and write rows, use the sequences; no DDL.
    bool GrantWriter(const std::string& database, const std::string& role) const;
    // Rights of a reader (queries, the inventory page): connect and read, nothing else.
    bool GrantReader(const std::string& database, const std::string& role) const;

  private:
    PostgresServer() = default;
    bool InitCluster(const Options& options, std::string& error);
    bool MakeFolders(std::string& error);
    bool WriteSettings(const Options& options, std::string& error);
    // Runs one of the PostgreSQL programs as the server's user, its output into the log.
    bool RunProgram(const std::vector<std::string>& argv) const;
    bool Launch(std::string& error);

    std::string dir_;        // the temporary folder, removed with the object
    std::string dataDir_;    // the cluster
    std::string socketDir_;  // the socket's folder
    std::string logFile_;
    std::string superuser_;
    std::vector<std::string> settings_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::optional<uid_t> runAsUid_;  // set when running as root
    gid_t runAsGid_ = 0;
};

}  // namespace nodulex::testing

// Skips the test when no PostgreSQL server can be started on this machine.
#define NODULEX_SKIP_WITHOUT_POSTGRES()                                     \
    do {                                                                    \
        if (auto why = ::nodulex::testing::PostgresServer::Unavailable()) { \
            GTEST_SKIP() << *why;                                           \
        }                                                                   \
    } while (false)
