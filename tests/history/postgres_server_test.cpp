// The tests' own PostgreSQL server: it starts, serves its socket only, stops and starts again
// with its data, and leaves nothing behind.
#include "history/postgres_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

namespace nodulex::testing {
namespace {

// Takes one private PostgreSQL server through its life in a single test: start, SQL, stop,
// restart, roles and removal. The steps lean on each other: the row written before the stop is the
// one read after StartAgain, and the socket folder's path is kept to look for it once the server
// object is gone. Exists answers false on any failure of stat, so a missing file and an
// unreachable one look alike.
bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

TEST(PostgresServerTest, ServesItsSocketKeepsDataOverARestartAndCleansUp) {
    NODULEX_SKIP_WITHOUT_POSTGRES();
    std::string error;
    auto server = PostgresServer::Start(error);
    ASSERT_NE(server, nullptr) << error;
    EXPECT_EQ(server->ConnInfo().find("host=" + server->SocketDir()), 0u);
    const std::string socket = server->SocketDir() + "/.s.PGSQL." + std::to_string(server->Port());
    EXPECT_TRUE(Exists(socket));

    std::string output;
    ASSERT_TRUE(server->RunSql("nodulex", "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a')"));
    ASSERT_TRUE(server->RunSql("nodulex", "SHOW listen_addresses", &output));
    // The one row has one empty field, so all that is left of it is its line end.
    EXPECT_EQ(output, "\n");  // no TCP
    EXPECT_FALSE(server->RunSql("nodulex", "SELECT * FROM missing", &output));
    EXPECT_NE(output.find("missing"), std::string::npos) << output;

    ASSERT_TRUE(server->Stop());
    EXPECT_FALSE(server->Running());
    EXPECT_FALSE(server->RunSql("nodulex", "SELECT 1"));
    ASSERT_TRUE(server->StartAgain());
    ASSERT_TRUE(server->RunSql("nodulex", "SELECT v FROM t", &output));
    EXPECT_EQ(output, "a\n");

    // Roles, by connection string and by URL.
    ASSERT_TRUE(server->CreateRole("reader"));
    ASSERT_TRUE(server->GrantReader("nodulex", "reader"));
    ASSERT_TRUE(server->CreateDatabase("second"));
    EXPECT_NE(server->Url("second", "reader").find("postgresql://reader@/second?host=%2F"),
              std::string::npos);

    // A copy, since SocketDir returns a reference into the object that the next line destroys.
    const std::string dir = server->SocketDir();
    server.reset();
    EXPECT_FALSE(Exists(dir));
}

}  // namespace
}  // namespace nodulex::testing
