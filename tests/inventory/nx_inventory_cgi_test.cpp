// NX_Inventory.cgi run as a web server runs it: in its own directory, with the request in its
// environment, the response on standard output and the operator's line on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/history_fixture.h"
#include "history/silent_postgres_server.h"
#include "inventory/inventory_config.h"
#include "tests/inventory/four_sites.h"
#include "tests/inventory/page_reading.h"

namespace nodulex::inventory {
namespace {

using namespace inventory::testing;

struct CgiRun {
    std::string output, errors;
    int status = -1;
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// Runs the program in `dir` with exactly `environment`, as the user `uid` when given.
CgiRun RunCgi(const std::string& dir, const std::vector<std::string>& environment,
              std::optional<uid_t> uid = std::nullopt) {
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const std::string program = NODULEX_INVENTORY_CGI;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        if (chdir(dir.c_str()) == 0 && dup2(input, STDIN_FILENO) >= 0 &&
            dup2(out[1], STDOUT_FILENO) >= 0 && dup2(err[1], STDERR_FILENO) >= 0 &&
            (!uid || (setgid(*uid) == 0 && setuid(*uid) == 0))) {
            execve(program.c_str(), argv, envp.data());
        }
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    CgiRun run;
    std::thread errors([&] { run.errors = ReadAll(err[0]); });
    run.output = ReadAll(out[0]);
    errors.join();
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> Request(const std::string& method, const std::string& query) {
    return {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=" + method, "QUERY_STRING=" + query,
            "PATH=/usr/bin:/bin"};
}

class NxInventoryCgi : public history::testing::HistoryFolder {
  protected:
    void SetUp() override {
        HistoryFolder::SetUp();
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        WriteFourSites(*store, std::time(nullptr));
    }
};

TEST_F(NxInventoryCgi, AnswersAGetFromTheConfigurationInItsDirectory) {
    // A relative name is the program's working directory's, as lighttpd sets it.
    Write(kConfigFile, "database = Nodulex.db\ntitle = Four sites\n");
    const CgiRun run = RunCgi(dir_, Request("GET", "site=south&sort=ip&order=desc"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    const CgiResponse response = ParseCgiResponse(run.output);
    ASSERT_TRUE(response.whole) << run.output;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(run.output.rfind("Status: 200 OK\n", 0), 0u);
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response.Header("Cache-Control"), "no-store");
    EXPECT_EQ(Column(TableRows(response.body, "hosts"), 1),
              (std::vector<std::string>{"10.2.0.8", "10.2.0.5"}));
    EXPECT_NE(response.body.find("<h1>Four sites</h1>"), std::string::npos);

    const CgiRun head = RunCgi(dir_, Request("HEAD", ""));
    EXPECT_EQ(ParseCgiResponse(head.output).status, 200);
    EXPECT_EQ(ParseCgiResponse(head.output).body, "");
}

TEST_F(NxInventoryCgi, TellsTheOperatorOnStandardErrorAndTheReaderOnAnErrorPage) {
    // No configuration yet.
    CgiRun run = RunCgi(dir_, Request("GET", ""));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.rfind("Status: 500 Internal Server Error\n", 0), 0u) << run.output;
    EXPECT_EQ(run.errors, "NX_Inventory.cgi: NX_Inventory.conf: No such file or directory\n");

    Write(kConfigFile, "database = gone.db\n");
    run = RunCgi(dir_, Request("GET", ""));
    EXPECT_EQ(run.output.rfind("Status: 503 Service Unavailable\n", 0), 0u) << run.output;
    EXPECT_EQ(run.errors.rfind("NX_Inventory.cgi: database gone.db: ", 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1);

    run = RunCgi(dir_, Request("DELETE", ""));
    EXPECT_EQ(run.output.rfind("Status: 405 Method Not Allowed\n", 0), 0u) << run.output;
    EXPECT_EQ(run.errors, "");
}

// A database server that takes the connection and never answers a query: the page gives up
// after its own limit of 10 s with 503 and one line for the operator, instead of holding the web
// server's process for good; the query left running is cancelled.
TEST_F(NxInventoryCgi, ADatabaseServerThatNeverAnswersGives503WithinThePagesLimit) {
    const nodulex::testing::SilentPostgresServer server;
    ASSERT_NE(server.ConnInfo(), "");
    Write(kConfigFile, "database = " + server.ConnInfo() + "\n");
    const auto start = std::chrono::steady_clock::now();
    const CgiRun run = RunCgi(dir_, Request("GET", ""));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.output.rfind("Status: 503 Service Unavailable\n", 0), 0u) << run.output;
    EXPECT_NE(run.errors.find("no answer from the server within 10 s"), std::string::npos)
        << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_LT(took, std::chrono::seconds(60));  // it hung for good before
    EXPECT_GE(server.Cancels(), 1);
}

TEST_F(NxInventoryCgi, RunByHandItPrintsThePageOfAPlainGet) {
    Write(kConfigFile, "database = Nodulex.db\n");
    const CgiRun run = RunCgi(dir_, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(TableRows(ParseCgiResponse(run.output).body, "hosts").size(),
              static_cast<std::size_t>(kFourSitesHosts));
}

// As the web server's user, which may read the database and nothing more: no write to the
// database's folder. SQLite reads a database in write-ahead mode through the files its writer
// keeps beside it while it has the database open, as the daemon does while it runs; once the
// writer has closed it, a reader that may not make them gets a page that says so.
TEST_F(NxInventoryCgi, ReadsADatabaseItMayNotWriteAsAnotherUser) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    constexpr uid_t kNobody = 65534;
    Write(kConfigFile, "database = " + File(history::kDefaultDatabase) + "\n");
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // root's, readable by all
    {
        auto writer = OpenStore();
        ASSERT_NE(writer, nullptr);
        history::SiteState state;
        ASSERT_TRUE(history::testing::WriteDerivedScan(
                        *writer, state, "fifth", std::time(nullptr),
                        {history::testing::Row("10.5.0.1", "001b-2100-0501")})
                        .ok());
        for (const char* file : {"Nodulex.db", "Nodulex.db-wal", "Nodulex.db-shm"}) {
            ASSERT_EQ(chmod(File(file).c_str(), 0644), 0) << file;
        }
        const std::string before = Read(history::kDefaultDatabase);
        const CgiRun run = RunCgi(dir_, Request("GET", "since=30d"), kNobody);
        const CgiResponse response = ParseCgiResponse(run.output);
        EXPECT_EQ(response.status, 200) << run.output << run.errors;
        EXPECT_EQ(TableRows(response.body, "hosts").size(),
                  static_cast<std::size_t>(kFourSitesHosts + 1));
        EXPECT_EQ(Read(history::kDefaultDatabase), before);
    }
    const CgiRun run = RunCgi(dir_, Request("GET", ""), kNobody);
    EXPECT_EQ(run.output.rfind("Status: 503 Service Unavailable\n", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("The inventory database cannot be read now (is the daemon that "
                              "writes it running?)"),
              std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace nodulex::inventory
