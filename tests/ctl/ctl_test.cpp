// nodulexctl run as a child process, as an operator or a script runs it: first the cases that
// need no daemon, then against a real nodulexd scanning the namespace test LAN, with nodulexctl
// inside the scanner's namespace (whose resolv.conf names only 127.0.0.1). The LAN cases need
// root and are skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/manufacturer_list.h"
#include "common/profile_store.h"
#include "common/wire.h"
#include "history/history_fixture.h"
#include "history/postgres_server.h"
#include "history/silent_postgres_server.h"
#include "history/store_backends.h"
#include "history/store_location.h"
#include "lan/lan_fixture.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr int kChildSeconds = 120;  // bound on any one run of nodulexctl
// Every variable nodulexctl reads its passwords and database from: none of the test's own
// environment reaches it.
constexpr char kPasswordVariables[][24] = {"NODULEX_PUT_PASSWORD",  "NODULEX_GET_PASSWORD",
                                           "NODULEX_RUN_PASSWORD",  "NODULEX_SEE_PASSWORD",
                                           "NODULEX_PASSWORD_FILE", "NODULEX_DATABASE"};

// Runs the rest of its command line in a mount namespace of its own where /var/lib is a new
// tmpfs whose nodulex folder is the folder given first: the packaged install's folder as
// nodulexctl sees it, without touching the machine's.
const std::vector<std::string> kInstallLauncher = {
    "unshare",
    "--mount",
    "--propagation",
    "private",
    "sh",
    "-c",
    "mount -t tmpfs nodulex-test /var/lib && mkdir /var/lib/nodulex && "
    "mount --bind \"$1\" /var/lib/nodulex && shift && exec \"$@\"",
    "sh"};

struct CtlRun {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

// Runs `command` (nodulexctl when its first word is none) with `arguments` in `folder`, inside
// `ns` when one is given, with `input` on its standard input and only the password and database
// variables of `environment`; with an `installDir`, that is /var/lib/nodulex for it
// (kInstallLauncher).
CtlRun RunCtl(const std::string& folder, const std::vector<std::string>& arguments,
              const std::string& ns = "", const std::string& input = "",
              const std::map<std::string, std::string>& environment = {},
              const std::string& installDir = "", const std::vector<std::string>& program = {}) {
    std::vector<std::string> command;
    if (!ns.empty()) {
        command = {"ip", "netns", "exec", ns};
    }
    if (!installDir.empty()) {
        command.insert(command.end(), kInstallLauncher.begin(), kInstallLauncher.end());
        command.push_back(installDir);
    }
    if (program.empty()) {
        command.push_back(BinDir() + "/nodulexctl");
    } else {
        command.insert(command.end(), program.begin(), program.end());
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        for (const char* variable : kPasswordVariables) {
            unsetenv(variable);
        }
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (chdir(folder.c_str()) == 0) {
            execvp(argv[0], argv.data());
        }
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.empty()) {
        // Settings files are far smaller than a pipe's buffer.
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(in[1]);
    CtlRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open = 2;
    const auto deadline = start + std::chrono::seconds(kChildSeconds);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 1000) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    texts[i]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    if (open > 0) {
        kill(child, SIGKILL);
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Describe(const CtlRun& run) {
    return "exit " + std::to_string(run.status) + " after " + std::to_string(run.seconds) +
           " s\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// Runs the Python script tests/ctl/SCRIPT on `files`; its standard output and error, and its
// exit status.
CtlRun RunScript(const std::string& script, const std::vector<std::string>& files) {
    CtlRun run;
    std::string command = "python3 " + SourceDir() + "/tests/ctl/" + script;
    for (const std::string& file : files) {
        command += " '" + file + "'";
    }
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, got);
    }
    run.status = pipe ? WEXITSTATUS(pclose(pipe)) : -1;
    return run;
}

std::string Hex(const ProfileValue& value, std::size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < value.size() && i < bytes; ++i) {
        text += digits[value[i] >> 4];
        text += digits[value[i] & 0x0f];
    }
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// ---- without a daemon ----------------------------------------------------------------------

struct UsageCase {
    std::vector<std::string> arguments;
    int status;
    const char* output;  // part of standard output (status 0) or standard error
};

void PrintTo(const UsageCase& usage, std::ostream* out) {
    for (const std::string& argument : usage.arguments) {
        *out << argument << ' ';
    }
}

class CtlUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CtlUsage, AnswersWithoutADaemon) {
    const WorkDir folder;
    const CtlRun run = RunCtl(folder.path(), GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status) << Describe(run);
    EXPECT_NE((run.status == 0 ? run.out : run.err).find(GetParam().output), std::string::npos)
        << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CtlUsage,
    ::testing::Values(UsageCase{{"--version"}, 0, "nodulexctl (Nodulex) 2.8.0\n"},
                      UsageCase{{"--help"}, 0, "Exit status: 0 done"},
                      UsageCase{{"-V"}, 0, "nodulexctl (Nodulex) 2.8.0\n"},
                      UsageCase{{"-h"}, 0, "Exit status: 0 done"},
                      UsageCase{{"hosts", "-h"}, 0, "usage: nodulexctl [OPTIONS] hosts [--gone]"},
                      UsageCase{{"get", "--help"}, 0, "usage: nodulexctl [OPTIONS] get [--raw]"},
                      UsageCase{{"see", "--help"}, 0, "--format json"},
                      UsageCase{
                          {"upgrade", "--help"},
                          0,
                          "usage: nodulexctl [OPTIONS] upgrade [--database FILE|URL|CONNINFO]"},
                      UsageCase{{}, 1, "no command given"},
                      UsageCase{{"--colour", "get"}, 1, "unknown option --colour"},
                      UsageCase{{"get", "--colour"}, 1, "unknown option --colour"},
                      UsageCase{{"fetch"}, 1, "unknown command fetch"},
                      UsageCase{{"--timeout", "0", "get"}, 1, "--timeout"},
                      UsageCase{{"--config-port", "70000", "get"}, 1, "is not a port"},
                      UsageCase{{"see", "--format", "xml"}, 1, "text, json, ndjson or csv"},
                      UsageCase{{"set", "ArpTO=7"}, 1, "set argument 1 (ArpTO=7): ArpTO:"},
                      // No password anywhere, and standard input is no terminal.
                      UsageCase{{"get"}, 1, "no Get password"}));

TEST(CtlCheck, NamesEveryBadLineAndPassesAGoodFile) {
    const WorkDir folder;
    folder.Write("broken.txt",
                 "# settings\nAutoRun = yes\nInterval = 30\nArpTO = 7\nping = 10.0.0.0/24\n"
                 "interface = 10.77.0.2 20-10\n");
    const CtlRun broken = RunCtl(folder.path(), {"check", "broken.txt"});
    EXPECT_EQ(broken.status, 1) << Describe(broken);
    EXPECT_NE(broken.err.find("broken.txt line 4: ArpTO: \"7\" is not one of"), std::string::npos)
        << Describe(broken);
    EXPECT_NE(broken.err.find("broken.txt line 6: interface: \"20-10\" ends below its start"),
              std::string::npos)
        << Describe(broken);
    EXPECT_EQ(broken.err.find("line 5"), std::string::npos) << Describe(broken);

    folder.Write("good.txt", "AutoRun = yes\nArpTO = 9\nping = 10.0.0.0/24\n");
    const CtlRun good = RunCtl(folder.path(), {"check", "good.txt"});
    EXPECT_EQ(good.status, 0) << Describe(good);
    EXPECT_EQ(good.out, "good.txt: ok\n");
    // An empty file would put nothing but defaults: more likely a failed get than meant.
    folder.Write("empty.txt", "# nothing\n\n");
    const CtlRun empty = RunCtl(folder.path(), {"check", "empty.txt"});
    EXPECT_EQ(empty.status, 1) << Describe(empty);
    EXPECT_NE(empty.err.find("empty.txt holds no settings"), std::string::npos) << Describe(empty);
    const CtlRun fromInput = RunCtl(folder.path(), {"check", "-"}, "", "Colour = red\n");
    EXPECT_EQ(fromInput.status, 1);
    EXPECT_NE(fromInput.err.find("standard input line 1: Colour: no such setting"),
              std::string::npos)
        << Describe(fromInput);
}

// A stand-in for the daemon on this process's loopback: takes one connection and its command
// block, sends `answer`, then keeps the connection open for `holdFor` or until the client goes,
// and closes.
class FakeDaemon {
  public:
    FakeDaemon(std::string answer, std::chrono::milliseconds holdFor)
        : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        server_ = std::thread([this, answer = std::move(answer), holdFor] {
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            char block[kCommandBlockSize];
            recv(connection, block, sizeof block, MSG_WAITALL);
            if (!answer.empty()) {
                send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            pollfd wait{connection, POLLIN, 0};
            poll(&wait, 1, static_cast<int>(holdFor.count()));  // until the client goes
            close(connection);
        });
    }
    ~FakeDaemon() {
        shutdown(listener_, SHUT_RDWR);  // ends an accept still waiting
        server_.join();
        close(listener_);
    }
    std::string port() const { return std::to_string(port_); }

  private:
    int listener_;
    uint16_t port_ = 0;
    std::thread server_;
};

// A chunk stream of `bytes`, as the daemon sends a file.
std::string Stream(const std::string& bytes) {
    return std::string(1, '\0') + bytes;  // one last chunk: up to 512 bytes
}

struct AnswerCase {
    const char* name;
    std::vector<std::string> command;
    std::string answer;
    bool staysOpen;  // after the answer, until the client gives up
    int status;
    const char* message;
};

void PrintTo(const AnswerCase& answer, std::ostream* out) {
    *out << answer.name;
}

class CtlAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(CtlAnswers, AreToldApartByTheExitStatus) {
    const WorkDir folder;
    const FakeDaemon daemon(GetParam().answer, GetParam().staysOpen ? 5s : 0s);
    std::vector<std::string> arguments = {"--config-port", daemon.port(), "--view-port",
                                          daemon.port(),   "--timeout",   "1"};
    arguments.insert(arguments.end(), GetParam().command.begin(), GetParam().command.end());
    const CtlRun run = RunCtl(folder.path(), arguments, "", "",
                              {{"NODULEX_GET_PASSWORD", "get"}, {"NODULEX_SEE_PASSWORD", "see"}});
    EXPECT_EQ(run.status, GetParam().status) << Describe(run);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << Describe(run);
    EXPECT_TRUE(run.out.empty()) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CtlAnswers,
    ::testing::Values(
        AnswerCase{"Silent", {"get"}, "", true, 2, "timed out: no answer within 1 s"},
        AnswerCase{"StreamThatStops",
                   {"see"},
                   std::string(1, '\1') + "Nodulex",
                   true,
                   2,
                   "timed out: the answer stopped for 1 s before its end"},
        AnswerCase{
            "ClosedAtOnce", {"see"}, "", false, 3, "closed the connection without answering"},
        AnswerCase{"StreamThatBreaksOff",
                   {"get"},
                   std::string(1, '\1') + "[Nodulex]",
                   false,
                   4,
                   "sent a malformed answer"},
        AnswerCase{"NoChunkStream", {"get"}, "\x07garbage", false, 4, "sent a malformed answer"},
        AnswerCase{
            "NoProfile", {"get"}, Stream("just some text\n"), false, 4, "sent no settings profile"},
        AnswerCase{"NoSettingsInTheProfile",
                   {"get"},
                   Stream("[Other]\nKey = 01\n"),
                   false,
                   4,
                   "no [Nodulex] section"},
        AnswerCase{"NoResult",
                   {"see", "--format", "json"},
                   Stream("[Nodulex]\nArpTO = 06000000\nAutoRun = 00\n"),
                   false,
                   4,
                   "served no result: line 2 of the result is no network line"}));

// A peer on the view port that is no daemon of ours may serve what would steer a terminal; the
// report's own line ends stay.
TEST(CtlSee, ShowsControlCharactersWithinLinesAsQuestionMarks) {
    const WorkDir folder;
    const FakeDaemon daemon(
        Stream("Nodulex 2.8.0 05/03/2024 07:08:09\r\nNetwork(s) - 10.77.0.0\r\n"
               "10.77.0.10      0000-0c4d-000a  \x1b]0;owned\x07\rpc\x1b[2J\r\n"),
        0s);
    const CtlRun run = RunCtl(folder.path(), {"--view-port", daemon.port(), "see"}, "", "",
                              {{"NODULEX_SEE_PASSWORD", "see"}});
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out,
              "Nodulex 2.8.0 05/03/2024 07:08:09\r\nNetwork(s) - 10.77.0.0\r\n"
              "10.77.0.10      0000-0c4d-000a  ?]0;owned??pc?[2J\r\n");
}

// ---- against nodulexd on the test LAN -----------------------------------------------------

class CtlLanTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            return;
        }
        lan_ = new TestLan("nxl" + std::to_string(getpid()), 8);
        if (!lan_->ok()) {
            return;
        }
        ScanSettings settings;
        settings.NumIPaddr = 1;
        settings.AddrInfoIP[0].address = inet_addr(lan_->Env("SCAN_IP").c_str());
        settings.NumPing = 1;  // the hosts of subnet B, behind the router
        settings.PingStart[0] = inet_addr("10.78.0.10");
        settings.PingStop[0] = inet_addr("10.78.0.12");
        daemonDir_ = new WorkDir;
        PrepareDaemonDir(*daemonDir_, settings);
        // The client's own folder: the same services entries, the daemon's password file.
        clientDir_ = new WorkDir;
        for (const char* name : {"services", "Nodulex.pwd", "oui.lst", "oui-blocks.lst"}) {
            clientDir_->Write(name, daemonDir_->Read(name));
        }
        chmod(clientDir_->File("Nodulex.pwd").c_str(), 0600);
        daemon_ = new DaemonProcess(lan_->Env("SCAN_NS"), daemonDir_->path());
        daemon_->WaitFor("Scan ended\n", 1, std::chrono::seconds(90));
    }
    static void TearDownTestSuite() {
        delete daemon_;
        delete clientDir_;
        delete daemonDir_;
        delete lan_;
        daemon_ = nullptr;
        clientDir_ = nullptr;
        daemonDir_ = nullptr;
        lan_ = nullptr;
    }
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
        ASSERT_TRUE(lan_ != nullptr && lan_->ok()) << "the test LAN did not come up";
        ASSERT_NE(daemon_->Output().find("Scan ended\n"), std::string::npos) << daemon_->Output();
    }

    static std::string Ns() { return lan_->Env("SCAN_NS"); }
    // nodulexctl in the scanner's namespace, with the daemon's password file.
    static CtlRun Ctl(std::vector<std::string> arguments, const std::string& input = "") {
        arguments.insert(arguments.begin(), {"--password-file", "Nodulex.pwd"});
        return RunCtl(clientDir_->path(), arguments, Ns(), input);
    }
    static std::string RawGet() { return Request(Ns(), kTestConfigPort, kCommandGet, "get"); }

    static TestLan* lan_;
    static WorkDir* daemonDir_;
    static WorkDir* clientDir_;
    static DaemonProcess* daemon_;
};

TestLan* CtlLanTest::lan_ = nullptr;
WorkDir* CtlLanTest::daemonDir_ = nullptr;
WorkDir* CtlLanTest::clientDir_ = nullptr;
DaemonProcess* CtlLanTest::daemon_ = nullptr;

TEST_F(CtlLanTest, GetThenPutChangesNothing) {
    const std::string before = RawGet();
    ASSERT_FALSE(before.empty());
    const CtlRun raw = Ctl({"get", "--raw"});
    EXPECT_EQ(raw.status, 0) << Describe(raw);
    EXPECT_EQ(raw.out, before);

    const CtlRun get = Ctl({"get"});
    ASSERT_EQ(get.status, 0) << Describe(get);
    EXPECT_NE(get.out.find("\ninterface = " + lan_->Env("SCAN_IP") + " 1-254\n"), std::string::npos)
        << get.out;
    EXPECT_NE(get.out.find("\nping = 10.78.0.10-10.78.0.12\n"), std::string::npos) << get.out;
    // The passwords from the environment this time.
    const CtlRun put = RunCtl(clientDir_->path(), {"put", "-"}, Ns(), get.out,
                              {{"NODULEX_PUT_PASSWORD", "put"}, {"NODULEX_GET_PASSWORD", "get"}});
    EXPECT_EQ(put.status, 0) << Describe(put);
    EXPECT_EQ(RawGet(), before);
    // The profile itself goes back as it is.
    const CtlRun putRaw = Ctl({"put", "-"}, raw.out);
    EXPECT_EQ(putRaw.status, 0) << Describe(putRaw);
    EXPECT_EQ(RawGet(), before);
}

TEST_F(CtlLanTest, SetChangesTheNamedSettingsInTheDaemon) {
    const CtlRun original = Ctl({"get"});
    ASSERT_EQ(original.status, 0) << Describe(original);

    const CtlRun set = Ctl({"set", "ArpTO=3", "interface=" + lan_->Env("SCAN_IP") + " 10-20"});
    ASSERT_EQ(set.status, 0) << Describe(set);
    const std::string after = RawGet();
    const std::optional<ProfileContents> profile =
        ParseProfile({reinterpret_cast<const uint8_t*>(after.data()), after.size()});
    ASSERT_TRUE(profile.has_value()) << after;
    const ProfileApplication& keys = profile->at(kApplicationName);
    EXPECT_EQ(Hex(keys.at("ArpTO"), 4), "03000000");
    EXPECT_EQ(Hex(keys.at("NumIPaddr"), 4), "01000000");
    EXPECT_EQ(Hex(keys.at("AddrInfoIP"), 4), "0a4d0002");  // 10.77.0.2, network order
    EXPECT_EQ(Hex(keys.at("NumIPinterval"), 8), "0100000000000000");
    // start 10, 0, 0 then stop 20, 0, 0, little-endian host numbers
    EXPECT_EQ(Hex(keys.at("HostInterval"), 24), "0a0000000000000000000000140000000000000000000000");
    EXPECT_EQ(Hex(keys.at("NumPing"), 4), "01000000");  // what set did not name stays

    const CtlRun restore = Ctl({"put", "-"}, original.out);
    EXPECT_EQ(restore.status, 0) << Describe(restore);
    const CtlRun again = Ctl({"get"});
    EXPECT_EQ(again.out, original.out);
}

TEST_F(CtlLanTest, RunWaitThenSeeListsTheLanWithMakersInJsonAndCsv) {
    ManufacturerList makers;
    LoadManufacturerList(makers, clientDir_->File("oui.lst"));
    std::string lastScan;
    for (int round = 0; round < 2; ++round) {
        const CtlRun run = Ctl({"run", "--wait", "--wait-timeout", "90"});
        ASSERT_EQ(run.status, 0) << Describe(run);
        const CtlRun text = Ctl({"see"});
        ASSERT_EQ(text.status, 0) << Describe(text);
        EXPECT_EQ(text.out, Request(Ns(), kTestViewPort, kCommandSee, "see"));  // byte for byte
        const CtlRun json = Ctl({"see", "--format", "json"});
        const CtlRun csv = Ctl({"see", "--format=csv"});
        ASSERT_EQ(json.status, 0) << Describe(json);
        ASSERT_EQ(csv.status, 0) << Describe(csv);
        clientDir_->Write("result.json", json.out);
        clientDir_->Write("result.csv", csv.out);
        const CtlRun compared = RunScript("compare_results.py", {clientDir_->File("result.json"),
                                                                 clientDir_->File("result.csv")});
        ASSERT_EQ(compared.status, 0) << compared.out << "\n" << json.out << "\n" << csv.out;

        std::map<std::string, std::vector<std::string>> hosts;  // ip -> section, mac, vendor, ...
        std::string scannedAt;
        std::istringstream lines(compared.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> cells;
            std::istringstream fields(line);
            for (std::string cell; std::getline(fields, cell, '\t');) {
                cells.push_back(cell);
            }
            if (cells.size() == 2 && cells[0] == "scanned_at") {
                scannedAt = cells[1];
            } else if (cells.size() >= 3 && cells[0] == "host") {
                cells.resize(7);
                hosts[cells[2]] = {cells[1], cells[3], cells[4], cells[5], cells[6]};
            }
        }
        EXPECT_EQ(scannedAt.size(), 25u) << compared.out;  // yyyy-mm-ddThh:mm:ss+hh:mm
        EXPECT_NE(scannedAt, lastScan) << "run --wait came back without a newer scan";
        lastScan = scannedAt;
        EXPECT_NE(compared.out.find("time_zone\t"), std::string::npos);
        EXPECT_NE(compared.out.find("networks\t10.77.0.0\n"), std::string::npos);

        const auto vendor = [&](const std::string& colonMac) {
            return Trim(makers.Name(FindManufacturer(makers, MacText(colonMac))));
        };
        ASSERT_TRUE(hosts.contains(lan_->Env("SCAN_IP"))) << compared.out;
        EXPECT_EQ(
            hosts[lan_->Env("SCAN_IP")],
            (std::vector<std::string>{"own", lan_->Env("SCAN_MAC"), vendor(lan_->Env("SCAN_MAC")),
                                      "", lan_->Env("SCAN_NAME")}));
        int arp = 0;
        int ping = 0;
        for (const LanHost& host : lan_->hosts()) {
            if (host.ip == lan_->Env("ROUTER_IP_B")) {
                continue;  // outside the ping range
            }
            ASSERT_TRUE(hosts.contains(host.ip)) << host.ip << "\n" << compared.out;
            const std::vector<std::string>& row = hosts[host.ip];
            if (host.subnet == "A") {
                EXPECT_EQ(row[0], "arp") << host.ip;
                EXPECT_EQ(row[1], host.mac) << host.ip;
                EXPECT_FALSE(row[2].empty()) << host.mac << " has no maker";
                EXPECT_EQ(row[2], vendor(host.mac)) << host.ip;
                ++arp;
            } else {
                EXPECT_EQ(row[0], "ping") << host.ip;
                EXPECT_EQ(row[1], "") << host.ip;
                ++ping;
            }
            EXPECT_EQ(row[4], host.name.substr(0, 63)) << host.ip;
        }
        // One host's MAC lies in a 36-bit block inside a prefix of the registry's own: the
        // block's owner is its maker.
        const auto inBlock =
            std::find_if(lan_->hosts().begin(), lan_->hosts().end(),
                         [](const LanHost& h) { return h.mac.starts_with("70:b3:d5:4d:00"); });
        ASSERT_NE(inBlock, lan_->hosts().end());
        EXPECT_EQ(hosts[inBlock->ip][2], "Codewerk GmbH");
        EXPECT_GE(arp, 9);  // 8 hosts and the router
        EXPECT_EQ(ping, 3);
    }
}

// A script joins the result and the history by MAC, and opens every CSV in a spreadsheet: the
// MACs are written alike, and a reverse name that is a formula is none in any CSV.
TEST_F(CtlLanTest, SeeAndTheHistoryAgreeOnMacsAndNoNameIsAFormulaInTheirCsv) {
    // The scanner's hosts file gives one host a reverse name that a spreadsheet would run. It is
    // written in place: the namespace's /etc/hosts is a bind mount of this very file.
    const std::string formula = "=HYPERLINK(\"http://x.example/\",\"pc20\")";
    const auto renamed = std::find_if(lan_->hosts().begin(), lan_->hosts().end(),
                                      [](const LanHost& h) { return h.subnet == "A"; });
    ASSERT_NE(renamed, lan_->hosts().end());
    const std::string hostsFile = "/etc/netns/" + Ns() + "/hosts";
    std::string names = ReadPath(hostsFile);
    const std::string line = renamed->ip + " " + renamed->name + "\n";
    ASSERT_NE(names.find(line), std::string::npos) << names;
    names.replace(names.find(line), line.size(), renamed->ip + " " + formula + "\n");
    std::ofstream(hostsFile, std::ios::in | std::ios::out | std::ios::trunc) << names;

    const CtlRun run = Ctl({"run", "--wait", "--wait-timeout", "90"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    const std::string database = "--database=" + daemonDir_->File("Nodulex.db");
    // The history writes on a thread of its own, after the result is served.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    CtlRun changes;
    do {
        std::this_thread::sleep_for(100ms);
        changes = Ctl({"changes", "--format", "csv", database});
    } while (changes.out.find(",renamed,") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_NE(changes.out.find(",renamed," + renamed->ip + ","), std::string::npos)
        << Describe(changes);

    const std::vector<std::pair<std::string, std::vector<std::string>>> exports = {
        {"see.json", {"see", "--format", "json"}},
        {"hosts.json", {"hosts", "--format", "json", database}},
        {"see.csv", {"see", "--format", "csv"}},
        {"hosts.csv", {"hosts", "--format", "csv", database}},
        {"changes.csv", {"changes", "--format", "csv", database}},
        {"history.csv", {"history", renamed->ip, "--format", "csv", database}}};
    for (const auto& [name, query] : exports) {
        const CtlRun output = Ctl(query);
        ASSERT_EQ(output.status, 0) << Describe(output);
        clientDir_->Write(name, output.out);
    }
    const CtlRun joined =
        RunScript("same_macs.py", {clientDir_->File("see.json"), clientDir_->File("hosts.json")});
    ASSERT_EQ(joined.status, 0) << joined.out;
    for (const LanHost& host : lan_->hosts()) {
        if (host.subnet == "A") {
            EXPECT_NE(joined.out.find(host.ip + "\t" + host.mac + "\n"), std::string::npos)
                << host.ip << "\n"
                << joined.out;
        }
    }
    EXPECT_NE(joined.out.find(lan_->Env("SCAN_IP") + "\t" + lan_->Env("SCAN_MAC") + "\n"),
              std::string::npos)
        << joined.out;

    std::vector<std::string> files;
    for (const char* name : {"see.csv", "hosts.csv", "changes.csv", "history.csv"}) {
        files.push_back(clientDir_->File(name));
    }
    const CtlRun cells = RunScript("csv_cells.py", files);
    ASSERT_EQ(cells.status, 0) << cells.out;
    for (const char* name : {"see.csv", "hosts.csv", "changes.csv", "history.csv"}) {
        EXPECT_NE(cells.out.find(std::string(name) + "\t'" + formula + "\n"), std::string::npos)
            << cells.out;
    }
}

// How many times the daemon has said a scan ended.
int ScansEnded(DaemonProcess& daemon) {
    const std::string output = daemon.Output();
    int ended = 0;
    for (auto at = output.find("Scan ended\n"); at != std::string::npos;
         at = output.find("Scan ended\n", at + 1)) {
        ++ended;
    }
    return ended;
}

// Scans of this LAN take a fraction of a second and give the same result each time, so a scan
// started right after another ended may carry the same scan time and every byte alike: run
// --wait must still come back once the scan it started has ended, three times in a row.
TEST_F(CtlLanTest, RunWaitEndsWithItsScanAlsoRightAfterAnotherScanEnded) {
    const CtlRun original = Ctl({"get"});
    ASSERT_EQ(original.status, 0) << Describe(original);
    // Five live hosts and no ping range: a scan of a few milliseconds.
    const CtlRun small = Ctl({"set", "interface=" + lan_->Env("SCAN_IP") + " 10-14", "ping="});
    ASSERT_EQ(small.status, 0) << Describe(small);
    for (int round = 0; round < 3; ++round) {
        // Another client's scan, just ended.
        const int ended = ScansEnded(*daemon_);
        EXPECT_EQ(Request(Ns(), kTestViewPort, kCommandRun, "run"), "");
        ASSERT_TRUE(daemon_->WaitFor("Scan ended\n", ended + 1, 60s)) << daemon_->Output();
        const std::string before = Request(Ns(), kTestViewPort, kCommandSee, "see");

        const CtlRun run = Ctl({"run", "--wait", "--wait-timeout", "60"});
        ASSERT_EQ(run.status, 0) << Describe(run) << daemon_->Output();
        // It came back on the result of its own scan, which has ended.
        EXPECT_TRUE(daemon_->WaitFor("Scan ended\n", ended + 2, 5s)) << daemon_->Output();
        EXPECT_NE(Request(Ns(), kTestViewPort, kCommandSee, "see"), before) << round;
    }
    const CtlRun restore = Ctl({"put", "-"}, original.out);
    EXPECT_EQ(restore.status, 0) << Describe(restore);
}

TEST_F(CtlLanTest, WrongPasswordsExitThreeSayingWhy) {
    const std::map<std::string, std::string> wrong = {{"NODULEX_GET_PASSWORD", "not-get"},
                                                      {"NODULEX_SEE_PASSWORD", "not-see"}};
    const CtlRun get = RunCtl(clientDir_->path(), {"get"}, Ns(), "", wrong);
    EXPECT_EQ(get.status, 3) << Describe(get);
    EXPECT_NE(get.err.find("closed the connection without answering: wrong Get password, or the "
                           "configuration port was busy"),
              std::string::npos)
        << Describe(get);
    const CtlRun see = RunCtl(clientDir_->path(), {"see"}, Ns(), "", wrong);
    EXPECT_EQ(see.status, 3) << Describe(see);
    EXPECT_NE(see.err.find("wrong See password"), std::string::npos) << Describe(see);

    // The daemon answers no Put; reading the settings back shows that it took nothing.
    const std::string before = RawGet();
    const CtlRun set =
        RunCtl(clientDir_->path(), {"set", "ArpTO=90"}, Ns(), "",
               {{"NODULEX_GET_PASSWORD", "get"}, {"NODULEX_PUT_PASSWORD", "not-put"}});
    EXPECT_EQ(set.status, 3) << Describe(set);
    // Seen as the daemon closing before it took the file, or as settings that read back otherwise.
    EXPECT_NE(set.err.find("wrong Put password"), std::string::npos) << Describe(set);
    EXPECT_EQ(RawGet(), before);
}

TEST_F(CtlLanTest, NoDaemonThereExitsTwoWithinTheTimeLimit) {
    // An address of the LAN where nothing answers, not even ARP: the connection never comes.
    const std::string silent = lan_->Env("SILENT_A").substr(0, lan_->Env("SILENT_A").find(' '));
    const CtlRun silentHost = Ctl({"--host", silent, "--timeout", "2", "get"});
    EXPECT_EQ(silentHost.status, 2) << Describe(silentHost);
    EXPECT_NE(silentHost.err.find("cannot connect to " + silent), std::string::npos)
        << Describe(silentHost);
    EXPECT_LT(silentHost.seconds, 6.0) << Describe(silentHost);  // 2 s and the start-up

    // A port where nothing listens: refused at once.
    const CtlRun refused = Ctl({"--view-port", "1", "--timeout", "2", "see"});
    EXPECT_EQ(refused.status, 2) << Describe(refused);
    EXPECT_NE(refused.err.find("Connection refused"), std::string::npos) << Describe(refused);
}

// ---- nodulexctl from any folder on the daemon's machine -------------------------------------

// Where the passwords of one run come from: each field names a file of the right passwords
// ("right"), of wrong ones ("wrong") or none (""); the variables may also be set empty or name a
// missing file.
struct PasswordSources {
    const char* name;
    const char* here;          // Nodulex.pwd of the working directory
    const char* fileVariable;  // NODULEX_PASSWORD_FILE: also "empty", "missing"
    const char* getVariable;   // NODULEX_GET_PASSWORD itself, "" unset
    const char* install;       // /var/lib/nodulex: "daemon" (its own folder), "wrong", "link"
    const char* option;        // --password-file
    int status;
    const char* told;  // part of standard error
};

void PrintTo(const PasswordSources& sources, std::ostream* out) {
    *out << sources.name;
}

class CtlPasswordSources : public CtlLanTest,
                           public ::testing::WithParamInterface<PasswordSources> {};

// Each source comes before the next: the option, the variable naming a file, the password
// variable, Nodulex.pwd here, the install's (a link there is not taken); a file that is named but
// missing is an error, not a reason to look further. Run from folders without a services file,
// as anywhere on the daemon's machine, so the ports are given.
TEST_P(CtlPasswordSources, AreTakenInTheirOrderFromAnyFolder) {
    const PasswordSources& c = GetParam();
    const WorkDir right, wrong, link, empty;
    right.Write("Nodulex.pwd", daemonDir_->Read("Nodulex.pwd"));
    wrong.Write("Nodulex.pwd", "not-put\nnot-get\nnot-run\nnot-see\n");
    ASSERT_EQ(symlink(right.File("Nodulex.pwd").c_str(), link.File("Nodulex.pwd").c_str()), 0);
    const auto folder = [&](std::string_view which) -> const WorkDir& {
        return which == "right" ? right : which == "wrong" ? wrong : which == "link" ? link : empty;
    };
    std::map<std::string, std::string> environment;
    const std::string_view fileVariable = c.fileVariable;
    if (fileVariable == "empty") {
        environment["NODULEX_PASSWORD_FILE"] = "";
    } else if (fileVariable == "missing") {
        environment["NODULEX_PASSWORD_FILE"] = empty.File("Nodulex.pwd");
    } else if (!fileVariable.empty()) {
        environment["NODULEX_PASSWORD_FILE"] = folder(fileVariable).File("Nodulex.pwd");
    }
    if (*c.getVariable != '\0') {
        environment["NODULEX_GET_PASSWORD"] = c.getVariable;
    }
    std::vector<std::string> arguments = {"--config-port", std::to_string(kTestConfigPort)};
    if (*c.option != '\0') {
        arguments.insert(arguments.end(),
                         {"--password-file", folder(c.option).File("Nodulex.pwd")});
    }
    arguments.push_back("get");
    const std::string install =
        std::string_view(c.install) == "daemon" ? daemonDir_->path() : folder(c.install).path();
    const CtlRun run = RunCtl(folder(c.here).path(), arguments, Ns(), "", environment, install);
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_NE(run.err.find(c.told), std::string::npos) << Describe(run);
    if (c.status == 0) {
        EXPECT_NE(run.out.find("\ninterface = " + lan_->Env("SCAN_IP")), std::string::npos)
            << Describe(run);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CtlPasswordSources,
    ::testing::Values(
        PasswordSources{"FileVariable", "", "right", "", "", "", 0, ""},
        PasswordSources{"Install", "", "", "", "daemon", "", 0, ""},
        PasswordSources{"HereBeforeInstall", "right", "", "", "wrong", "", 0, ""},
        PasswordSources{"FileVariableBeforeHere", "right", "wrong", "", "", "", 3,
                        "wrong Get password"},
        PasswordSources{"FileVariableBeforePasswordVariable", "", "right", "not-get", "", "", 0,
                        ""},
        PasswordSources{"PasswordVariableBeforeHere", "wrong", "", "get", "", "", 0, ""},
        PasswordSources{"OptionBeforeFileVariable", "", "wrong", "", "", "right", 0, ""},
        PasswordSources{"EmptyVariableIsUnset", "", "empty", "", "daemon", "", 0, ""},
        PasswordSources{"MissingNamedFileIsAnError", "", "missing", "", "daemon", "", 1,
                        "(not found), which NODULEX_PASSWORD_FILE names"},
        PasswordSources{"LinkInTheInstallIsNotTaken", "", "", "", "link", "", 1,
                        "no Get password (no readable Nodulex.pwd here or in /var/lib/nodulex)"}),
    [](const ::testing::TestParamInfo<PasswordSources>& param) { return param.param.name; });

// The daemon's own folder as the install's: its result and its live history database from a
// folder without any of its files, and the database through NODULEX_DATABASE as well.
TEST_F(CtlLanTest, TheResultAndTheHistoryComeFromTheInstallOrTheVariableFromAnyFolder) {
    const WorkDir elsewhere, noInstall;
    const std::vector<std::string> hosts = {"hosts", "--format", "csv"};
    std::vector<std::string> named = hosts;
    named.insert(named.end(), {"--database", daemonDir_->File("Nodulex.db")});
    const CtlRun expected = RunCtl(elsewhere.path(), named, Ns());
    ASSERT_EQ(expected.status, 0) << Describe(expected);
    EXPECT_NE(expected.out.find(",10.77.0."), std::string::npos) << expected.out;

    const CtlRun installed = RunCtl(elsewhere.path(), hosts, Ns(), "", {}, daemonDir_->path());
    EXPECT_EQ(installed.status, 0) << Describe(installed);
    EXPECT_EQ(installed.out, expected.out);
    const CtlRun variable =
        RunCtl(elsewhere.path(), hosts, Ns(), "",
               {{"NODULEX_DATABASE", daemonDir_->File("Nodulex.db")}}, noInstall.path());
    EXPECT_EQ(variable.status, 0) << Describe(variable);
    EXPECT_EQ(variable.out, expected.out);

    const CtlRun see =
        RunCtl(elsewhere.path(), {"--view-port", std::to_string(kTestViewPort), "see"}, Ns(), "",
               {}, daemonDir_->path());
    EXPECT_EQ(see.status, 0) << Describe(see);
    EXPECT_EQ(see.out, Ctl({"see"}).out);
}

// What follows `start` on the lines of `file` (under the source tree) that begin so, up to
// `end` (the comment that follows the command), without the spaces before it.
std::vector<std::string> PrintedCommands(const std::string& file, const std::string& start,
                                         const std::string& end) {
    std::ifstream in(SourceDir() + "/" + file);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(start)) {
            std::string command = line.substr(start.size());
            command = command.substr(0, command.find(end));
            command.erase(command.find_last_not_of(' ') + 1);
            found.push_back(command);
        }
    }
    return found;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Every tools/demo-ctl.sh command that the demo's closing text and the README print, pasted as
// it stands, against this LAN's daemon as if it were the demo's: with this shell's own
// variables naming other files, which the script's must win over.
TEST_F(CtlLanTest, TheDemosPrintedCommandsWorkThroughDemoCtl) {
    const std::vector<std::string> printed = PrintedCommands("tools/run.sh", "  $demo_ctl ", "  ");
    const std::vector<std::string> readme =
        PrintedCommands("README.md", "bash tools/demo-ctl.sh ", " #");
    ASSERT_GE(printed.size(), 5u);
    ASSERT_GE(readme.size(), 5u);
    const std::string prefix = Ns().substr(0, Ns().rfind("-scan"));
    const std::map<std::string, std::string> environment = {
        {"NODULEX_DEMO_DIR", daemonDir_->path()},
        {"NODULEX_DEMO_PREFIX", prefix},
        {"NODULEX_DEMO_BIN", BinDir()},
        {"NODULEX_PASSWORD_FILE", "/nonexistent/Nodulex.pwd"},
        {"NODULEX_DATABASE", "/nonexistent/Nodulex.db"}};
    const WorkDir elsewhere;
    std::vector<std::string> commands = printed;
    commands.insert(commands.end(), readme.begin(), readme.end());
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const CtlRun run = RunCtl(elsewhere.path(), Words(command), "", "", environment, "",
                                  {"bash", SourceDir() + "/tools/demo-ctl.sh"});
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.err, "") << Describe(run);
        // Every command prints what it was asked for, but a Run, which only waits.
        EXPECT_EQ(run.out.empty(), command.starts_with("run")) << Describe(run);
    }
    const CtlRun see = RunCtl(elsewhere.path(), {"see"}, "", "", environment, "",
                              {"bash", SourceDir() + "/tools/demo-ctl.sh"});
    EXPECT_EQ(see.status, 0) << Describe(see);
    EXPECT_EQ(see.out, Ctl({"see"}).out);
}

// A database server that takes the connection and then never answers a query, or never even
// ends the start-up: each query command ends after --timeout with exit status 2 and says why,
// and a query left running is cancelled.
TEST(CtlSilentDatabase, QueriesEndAfterTheTimeoutWithStatusTwo) {
    using Silence = nodulex::testing::SilentPostgresServer::Silence;
    struct Case {
        Silence silence;
        const char* told;
        bool cancelled;
    };
    for (const Case c :
         {Case{Silence::kAfterStartUp, "no answer from the server within 3 s", true},
          Case{Silence::kAtStartUp, "no connection to the server within 3 s", false}}) {
        for (const char* command : {"hosts", "changes"}) {
            SCOPED_TRACE(std::string(command) + (c.cancelled ? " after" : " at") + " the start-up");
            const nodulex::testing::SilentPostgresServer server(c.silence);
            ASSERT_NE(server.ConnInfo(), "");
            const WorkDir folder;
            const CtlRun run =
                RunCtl(folder.path(), {"--timeout", "3", command, "--database", server.ConnInfo()});
            EXPECT_EQ(run.status, 2) << Describe(run);
            EXPECT_NE(run.err.find(c.told), std::string::npos) << Describe(run);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << Describe(run);
            EXPECT_LT(run.seconds, 30.0) << Describe(run);  // it hung for good before
            EXPECT_EQ(server.Cancels() > 0, c.cancelled);
        }
    }
}

// ---- the history queries, on a database the store itself wrote ------------------------------

class CtlHistory : public history::testing::HistoryFolder {
  protected:
    void SetUp() override {
        HistoryFolder::SetUp();
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        now_ = static_cast<history::Seconds>(std::time(nullptr));
        WriteLabScans(*store, now_);
    }

    // The scans every history query case reads, on site "lab".
    static void WriteLabScans(history::InventoryStore& store, history::Seconds now) {
        using history::testing::Row;
        history::SiteState state;
        // Three days ago, outside "24h": 10.0.0.9 is new.
        ASSERT_TRUE(WriteScan(store, state, "lab", now - 3 * 86400,
                              {Row("10.0.0.9", "001b-214d-0009", "old.lab")}, kGoneAfter)
                        .ok());
        // Today: two hosts are new, 10.0.0.9 is missed and so gone.
        ASSERT_TRUE(WriteScan(store, state, "lab", now - 3600,
                              {Row("10.0.0.2", "001b-214d-0001", "alpha.lab", "ALPHA"),
                               Row("10.0.0.3", "001b-214d-0002", "beta.lab")},
                              kGoneAfter)
                        .ok());
        // Then 10.0.0.2 answers with another MAC.
        ASSERT_TRUE(WriteScan(store, state, "lab", now - 600,
                              {Row("10.0.0.2", "001b-214d-0003", "alpha.lab", "ALPHA"),
                               Row("10.0.0.3", "001b-214d-0002", "beta.lab")},
                              kGoneAfter)
                        .ok());
    }

    CtlRun Ctl(std::vector<std::string> arguments) const { return RunCtl(dir_, arguments); }

    static constexpr int kGoneAfter = 1;
    history::Seconds now_ = 0;
};

TEST_F(CtlHistory, HostsListsEveryHostInTextJsonAndCsvAndTheGoneOnesAlone) {
    const CtlRun text = Ctl({"hosts"});  // Nodulex.db in the working directory
    ASSERT_EQ(text.status, 0) << Describe(text);
    std::istringstream lines(text.out);
    std::string header;
    std::getline(lines, header);
    EXPECT_TRUE(header.starts_with("SITE  IP        MAC")) << text.out;
    const std::size_t macColumn = header.find("MAC");
    int hosts = 0;
    for (std::string line; std::getline(lines, line); ++hosts) {
        EXPECT_EQ(line.find("001b-214d-"), macColumn) << "not aligned:\n" << text.out;
    }
    EXPECT_EQ(hosts, 4) << text.out;  // the address's two MACs are two hosts

    const CtlRun json = Ctl({"hosts", "--format", "json", "--database", File("Nodulex.db")});
    const CtlRun csv = Ctl({"hosts", "--format=csv", "--site", "lab"});
    ASSERT_EQ(json.status, 0) << Describe(json);
    ASSERT_EQ(csv.status, 0) << Describe(csv);
    EXPECT_NE(
        csv.out.find(
            "site,ip,mac,vendor,netbios_name,host_name,first_seen,last_seen,"
            "missed_scans,gone,random,dhcp_name,vendor_class,mdns_name,services,kind,ipv6\r\n"),
        std::string::npos)
        << csv.out;
    Write("hosts.json", json.out);
    Write("hosts.csv", csv.out);
    const CtlRun compared = RunScript("compare_hosts.py", {File("hosts.json"), File("hosts.csv")});
    ASSERT_EQ(compared.status, 0) << compared.out << "\n" << json.out << "\n" << csv.out;
    EXPECT_NE(compared.out.find("10.0.0.9\t00:1b:21:4d:00:09\ttrue\t"), std::string::npos)
        << compared.out;
    EXPECT_NE(compared.out.find("10.0.0.3\t00:1b:21:4d:00:02\tfalse\t"), std::string::npos)
        << compared.out;
    // Times are ISO 8601 UTC.
    char day[16];
    const std::time_t started = static_cast<std::time_t>(now_ - 3 * 86400);
    std::tm utc{};
    std::strftime(day, sizeof day, "%Y-%m-%dT", gmtime_r(&started, &utc));
    EXPECT_NE(compared.out.find(std::string("\ttrue\t") + day), std::string::npos) << compared.out;
    EXPECT_EQ(compared.out.back(), '\n');

    const CtlRun gone = Ctl({"hosts", "--gone"});
    ASSERT_EQ(gone.status, 0) << Describe(gone);
    EXPECT_NE(gone.out.find("10.0.0.9"), std::string::npos) << gone.out;
    EXPECT_NE(gone.out.find("001b-214d-0001"), std::string::npos) << gone.out;
    EXPECT_EQ(gone.out.find("001b-214d-0002"), std::string::npos) << gone.out;
    EXPECT_EQ(gone.out.find("001b-214d-0003"), std::string::npos) << gone.out;
}

// A site the database does not know gives an empty list, as one without hosts (or changes) of
// the kind asked for does, but says so, and which sites there are.
TEST_F(CtlHistory, AnUnknownSiteIsNotedAsAnUnknownMacIs) {
    for (const std::vector<std::string>& query :
         {std::vector<std::string>{"hosts", "--site", "elsewhere", "--format", "json"},
          {"changes", "--since", "7d", "--site", "elsewhere", "--format", "json"}}) {
        const CtlRun run = Ctl(query);
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.out, "[]\n") << Describe(run);
        EXPECT_EQ(run.err, "nodulexctl: the history knows no site elsewhere (its sites: lab)\n")
            << Describe(run);
    }
    const CtlRun history = Ctl({"history", "10.0.0.2", "--site", "elsewhere"});
    EXPECT_EQ(history.status, 0) << Describe(history);
    EXPECT_EQ(history.err,
              "nodulexctl: the history knows nothing of 10.0.0.2\n"
              "nodulexctl: the history knows no site elsewhere (its sites: lab)\n")
        << Describe(history);
    // A known site with nothing to list says nothing.
    for (const std::vector<std::string>& query :
         {std::vector<std::string>{"hosts", "--site", "lab", "--gone", "--format", "csv"},
          {"changes", "--since", "@" + std::to_string(now_ + 60), "--site", "lab"}}) {
        const CtlRun run = Ctl(query);
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.err, "") << Describe(run);
    }
}

// Names as a hostile resolver or another site's writer may leave them in the database: the
// start of a formula, escape sequences, a line end, bytes that are no UTF-8.
TEST_F(CtlHistory, NamesWithFormulasAndControlsAreInertInEveryOutput) {
    const std::string formula = "=HYPERLINK(\"http://x.example/\",\"pc20\")";
    const std::string escapes = "\x1b]0;owned\x07\x1b[2J";
    const std::string forged = "pc22\nlab   10.0.0.99  001b-214d-0099";
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        history::SiteState state;
        using history::testing::Row;
        for (const history::Seconds at : {now_ - 120, now_ - 60}) {
            ASSERT_TRUE(WriteScan(*store, state, "names", at,
                                  {Row("10.0.0.20", "001b-214d-0020", formula.c_str(), "+CMD"),
                                   Row("10.0.0.21", "001b-214d-0021", escapes.c_str(), "-2+3"),
                                   Row("10.0.0.22", "001b-214d-0022", forged.c_str(), "@SUM(A1)"),
                                   Row("10.0.0.23", "001b-214d-0023", "caf\xe9\x9b.lab")})
                            .ok());
        }
    }
    // Text: one line per host, nothing that steers a terminal.
    for (const std::vector<std::string>& query :
         {std::vector<std::string>{"hosts", "--site", "names"},
          {"changes", "--site", "names"},
          {"history", "10.0.0.22", "--site", "names"}}) {
        const CtlRun text = Ctl(query);
        ASSERT_EQ(text.status, 0) << Describe(text);
        EXPECT_EQ(text.out.find_first_of("\x1b\x07\r"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("\xc2\x9b"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("\n10.0.0.99"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find("\nlab "), std::string::npos) << text.out;
    }
    const CtlRun hosts = Ctl({"hosts", "--site", "names"});
    EXPECT_EQ(std::count(hosts.out.begin(), hosts.out.end(), '\n'), 5) << hosts.out;
    EXPECT_NE(hosts.out.find("  ?]0;owned??[2J  "), std::string::npos) << hosts.out;
    EXPECT_NE(hosts.out.find("  pc22?lab   10.0.0.99  001b-214d-0099  "), std::string::npos)
        << hosts.out;
    EXPECT_NE(hosts.out.find("  caf\xc3\xa9?.lab  "), std::string::npos) << hosts.out;
    EXPECT_NE(hosts.out.find("  " + formula + "  "), std::string::npos) << hosts.out;

    // JSON: every character, escaped.
    const CtlRun json = Ctl({"hosts", "--site", "names", "--format", "json"});
    EXPECT_NE(json.out.find(R"("host_name": "\u001b]0;owned\u0007\u001b[2J")"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("host_name": "pc22\nlab   10.0.0.99  001b-214d-0099")"),
              std::string::npos)
        << json.out;

    // CSV, every command's, as a spreadsheet reads it: the formulas are guarded, no cell holds
    // a control character.
    const std::vector<std::pair<std::string, std::vector<std::string>>> exports = {
        {"hosts.csv", {"hosts", "--site", "names", "--format", "csv"}},
        {"changes.csv", {"changes", "--site", "names", "--format", "csv"}},
        {"history.csv", {"history", "10.0.0.20", "--format", "csv"}}};
    std::vector<std::string> files;
    for (const auto& [name, query] : exports) {
        const CtlRun csv = Ctl(query);
        ASSERT_EQ(csv.status, 0) << Describe(csv);
        Write(name, csv.out);
        files.push_back(File(name));
    }
    const CtlRun cells = RunScript("csv_cells.py", files);
    ASSERT_EQ(cells.status, 0) << cells.out;
    for (const auto& [name, query] : exports) {
        EXPECT_NE(cells.out.find(name + "\t'" + formula + "\n"), std::string::npos) << cells.out;
    }
    for (const char* guarded : {"'+CMD", "'-2+3", "'@SUM(A1)"}) {
        EXPECT_NE(cells.out.find(std::string("hosts.csv\t") + guarded + "\n"), std::string::npos)
            << cells.out;
    }
}

TEST_F(CtlHistory, ChangesSinceASpanOrATimeListsTheNewerChanges) {
    const CtlRun day = Ctl({"changes", "--since", "24h", "--format", "json"});
    ASSERT_EQ(day.status, 0) << Describe(day);
    EXPECT_NE(day.out.find(R"("kind": "new", "ip": "10.0.0.2", "mac": "00:1b:21:4d:00:01")"),
              std::string::npos)
        << day.out;
    EXPECT_NE(
        day.out.find(R"("kind": "mac-changed", "ip": "10.0.0.2", "mac": "00:1b:21:4d:00:03")"),
        std::string::npos)
        << day.out;
    EXPECT_NE(day.out.find(R"("old_mac": "00:1b:21:4d:00:01")"), std::string::npos) << day.out;
    EXPECT_NE(day.out.find(R"("old_ip": null, "old_mac": "00:1b:21:4d:00:01")"), std::string::npos)
        << day.out;
    EXPECT_NE(
        day.out.find(
            R"("old_host_name": null, "answers": null, "mdns_name": null, "old_mdns_name": null})"),
        std::string::npos)
        << day.out;
    EXPECT_NE(day.out.find(R"("kind": "gone", "ip": "10.0.0.9")"), std::string::npos) << day.out;
    EXPECT_EQ(day.out.find(R"("kind": "new", "ip": "10.0.0.9")"), std::string::npos) << day.out;

    const CtlRun week = Ctl({"changes", "--since=7d"});
    ASSERT_EQ(week.status, 0) << Describe(week);
    bool oldNew = false;  // the scan three days ago found 10.0.0.9 new
    std::istringstream lines(week.out);
    for (std::string line; std::getline(lines, line);) {
        oldNew = oldNew || (line.find("  new ") != std::string::npos &&
                            line.find("  10.0.0.9  ") != std::string::npos);
    }
    EXPECT_TRUE(oldNew) << week.out;
    EXPECT_TRUE(week.out.starts_with("SITE  AT")) << week.out;

    // A local ISO 8601 time between the second scan and the third: the third's changes alone.
    char iso[32];
    const std::time_t between = static_cast<std::time_t>(now_ - 1200);
    std::tm local{};
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S", localtime_r(&between, &local));
    const CtlRun since = Ctl({"changes", "--since", iso, "--format", "csv"});
    ASSERT_EQ(since.status, 0) << Describe(since);
    EXPECT_NE(since.out.find(",mac-changed,10.0.0.2,00:1b:21:4d:00:03,"), std::string::npos)
        << since.out;
    EXPECT_NE(since.out.find(",new,10.0.0.2,00:1b:21:4d:00:03,"), std::string::npos) << since.out;
    EXPECT_EQ(since.out.find(",new,10.0.0.3,"), std::string::npos) << since.out;
    EXPECT_EQ(since.out.find(",new,10.0.0.2,00:1b:21:4d:00:01,"), std::string::npos) << since.out;
    // A time as the queries print it, in UTC, gives the same.
    const std::size_t at = since.out.find("\r\nlab,") + 6;
    const CtlRun printed =
        Ctl({"changes", "--since", since.out.substr(at, since.out.find(',', at) - at), "--format",
             "csv"});
    EXPECT_EQ(printed.out, since.out) << Describe(printed);
}

TEST_F(CtlHistory, ScansListsTheRecordedScansWithWhatTheyCouldNotLookAt) {
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        history::ScanRecord scan{"lab", now_ - 300, now_ - 295, "", {}, {}, true};
        scan.areas = {{"eth1", "no carrier", {{0x0a000001, 0x0a0000fe}}}};
        ASSERT_TRUE(store->WriteScan({scan, {}, {}, {}}).ok());
    }
    const CtlRun day = Ctl({"scans", "--since", "24h", "--format", "csv"});
    ASSERT_EQ(day.status, 0) << Describe(day);
    std::vector<std::string> lines;
    std::istringstream in(day.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << day.out;
    EXPECT_EQ(lines[0], "site,started,ended,rows,unlooked,clock_stepped,kind\r");
    EXPECT_TRUE(lines[1].ends_with(",sweep\r")) << day.out;
    EXPECT_TRUE(lines[1].starts_with("lab,")) << day.out;
    EXPECT_NE(lines[1].find(",2,,"), std::string::npos) << day.out;
    EXPECT_NE(lines[3].find(",0,eth1: no carrier,"), std::string::npos) << day.out;
    const CtlRun text = Ctl({"scans", "--since", "7d", "--site", "lab"});
    ASSERT_EQ(text.status, 0) << Describe(text);
    EXPECT_TRUE(text.out.starts_with("SITE  STARTED")) << text.out;
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 5) << text.out;
    EXPECT_EQ(Ctl({"scans", "--since", "soon"}).status, 1);
}

// What the watch heard: the DHCP name and vendor class of a host in every writing (null in JSON
// when none was heard, hostile text kept as text), its sightings apart from the scans', and its
// records among the scans only when asked for.
TEST_F(CtlHistory, TheWatchsDhcpNamesAndRecordsAreShownInEveryWriting) {
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        history::SiteState state;
        ASSERT_TRUE(store->LoadSite("lab", state).ok());
        ASSERT_TRUE(history::testing::WriteDerivedWatch(
                        *store, state, "lab", now_ - 60,
                        {history::testing::Said("10.0.0.3", "001b-214d-0002", "=cmd|' /C calc'!A0",
                                                "MSFT 5.0\x1b[31m"),
                         history::testing::Said("", "001b-214d-0077", "phone-anna")})
                        .ok());
    }
    const CtlRun json = Ctl({"hosts", "--format", "json"});
    ASSERT_EQ(json.status, 0) << Describe(json);
    EXPECT_NE(
        json.out.find(R"("dhcp_name": "=cmd|' /C calc'!A0", "vendor_class": "MSFT 5.0\u001b[31m")"),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("ip": null, "mac": "00:1b:21:4d:00:77")"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("host_name": "old.lab", "first_seen")"), std::string::npos);
    EXPECT_NE(json.out.find(
                  R"("random": false, "dhcp_name": null, "vendor_class": null, "mdns_name": null)"),
              std::string::npos)
        << json.out;
    const CtlRun csv = Ctl({"hosts", "--format", "csv"});
    EXPECT_NE(csv.out.find(",'=cmd|' /C calc'!A0,MSFT 5.0?[31m,,,,\r\n"), std::string::npos)
        << csv.out;
    const CtlRun text = Ctl({"hosts"});
    EXPECT_NE(text.out.find("DHCP_NAME"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("MSFT 5.0?[31m"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    const CtlRun ndjson = Ctl({"history", "001b-214d-0002", "--format", "ndjson"});
    EXPECT_NE(ndjson.out.find(R"("scans": 0, "heard": 1, "mdns_name": null)"), std::string::npos)
        << ndjson.out;
    EXPECT_NE(ndjson.out.find(R"("scans": 2, "heard": 0, "mdns_name": null)"), std::string::npos)
        << ndjson.out;

    const CtlRun sweeps = Ctl({"scans", "--format", "csv"});
    EXPECT_EQ(sweeps.out.find(",watch\r\n"), std::string::npos) << sweeps.out;
    const CtlRun all = Ctl({"scans", "--watch", "--format", "csv"});
    ASSERT_EQ(all.status, 0) << Describe(all);
    EXPECT_TRUE(all.out.ends_with(",2,,false,watch\r\n")) << all.out;
}

// What multicast DNS, DNS-SD and the IPv6 neighbours told, in every writing: services as an
// array of objects and the addresses as an array in JSON, joined in text and CSV, null when
// nothing was found, hostile text kept as text; an mDNS rename among the changes.
TEST_F(CtlHistory, TheMdnsNameServicesKindAndIpv6AddressesAreShownInEveryWriting) {
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        history::SiteState state;
        ASSERT_TRUE(store->LoadSite("lab", state).ok());
        const auto found = [](const char* ip, const char* mac, history::Discovery discovery) {
            history::ScanRow row = history::testing::Row(ip, mac, "beta.lab");
            row.discovery = std::move(discovery);
            return row;
        };
        const history::Discovery printer{"=HYPERLINK(\"http://x.example/\")",
                                         {{"_ipp._tcp", "Printer|2F\x1b[31m"}, {"_http._tcp", ""}},
                                         "printer",
                                         {"fe80::21b:21ff:fe4d:2", "fd00::2"}};
        for (const auto& [at, name] : {std::pair{now_ - 300, printer.mdnsName.c_str()},
                                       std::pair{now_ - 200, "printer-3f.local"}}) {
            history::Discovery d = printer;
            d.mdnsName = name;
            ASSERT_TRUE(WriteScan(*store, state, "lab", at,
                                  {history::testing::Row("10.0.0.2", "001b-214d-0003", "alpha.lab",
                                                         "ALPHA"),
                                   found("10.0.0.3", "001b-214d-0002", d)},
                                  kGoneAfter)
                            .ok());
        }
    }
    const CtlRun json = Ctl({"hosts", "--format", "json"});
    ASSERT_EQ(json.status, 0) << Describe(json);
    EXPECT_NE(
        json.out.find(R"("mdns_name": "printer-3f.local", "services": [{"type": "_ipp._tcp", )"
                      R"("instance": "Printer|2F\u001b[31m"}, {"type": "_http._tcp", )"
                      R"("instance": null}], "kind": "printer", "ipv6": )"
                      R"(["fe80::21b:21ff:fe4d:2", "fd00::2"]})"),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("mdns_name": null, "services": null, "kind": null, "ipv6": null})"),
              std::string::npos)
        << json.out;
    const CtlRun csv = Ctl({"hosts", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << Describe(csv);
    EXPECT_NE(csv.out.find(",printer-3f.local,_ipp._tcp Printer?2F?[31m|_http._tcp,printer,"
                           "fe80::21b:21ff:fe4d:2 fd00::2\r\n"),
              std::string::npos)
        << csv.out;
    Write("hosts.json", json.out);
    Write("hosts.csv", csv.out);
    const CtlRun compared = RunScript("compare_hosts.py", {File("hosts.json"), File("hosts.csv")});
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
    const CtlRun text = Ctl({"hosts"});
    EXPECT_NE(text.out.find("MDNS_NAME"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;

    // The first sighting's name was a formula: as text in CSV, the rename in the changes.
    const CtlRun sightings = Ctl({"history", "001b-214d-0002", "--format", "csv"});
    ASSERT_EQ(sightings.status, 0) << Describe(sightings);
    EXPECT_NE(sightings.out.find(",printer-3f.local,"), std::string::npos) << sightings.out;
    const CtlRun changes = Ctl({"changes", "--format", "ndjson"});
    ASSERT_EQ(changes.status, 0) << Describe(changes);
    EXPECT_NE(changes.out.find(R"("kind": "renamed", "ip": "10.0.0.3")"), std::string::npos)
        << changes.out;
    EXPECT_NE(changes.out.find(R"("mdns_name": "printer-3f.local", "old_mdns_name": )"
                               R"x("=HYPERLINK(\"http://x.example/\")"})x"),
              std::string::npos)
        << changes.out;
    const CtlRun changesCsv = Ctl({"changes", "--format", "csv"});
    EXPECT_NE(
        changesCsv.out.find(",printer-3f.local,\"'=HYPERLINK(\"\"http://x.example/\"\")\"\r\n"),
        std::string::npos)
        << changesCsv.out;
}

TEST_F(CtlHistory, HistoryOfAMacInAnyWritingAndOfAnAddress) {
    const CtlRun mac = Ctl({"history", "00:1B:21:4D:00:03", "--format", "json"});
    ASSERT_EQ(mac.status, 0) << Describe(mac);
    EXPECT_NE(mac.out.find(R"("hosts": [)"), std::string::npos) << mac.out;
    EXPECT_NE(mac.out.find(R"("scans": 1)"), std::string::npos) << mac.out;
    EXPECT_NE(mac.out.find(R"("kind": "mac-changed")"), std::string::npos) << mac.out;
    EXPECT_NE(mac.out.find("00:1b:21:4d:00:03"), std::string::npos) << mac.out;
    EXPECT_EQ(mac.out.find("00:1b:21:4d:00:02"), std::string::npos) << mac.out;
    EXPECT_EQ(mac.out.find("001b-214d-"), std::string::npos) << mac.out;

    const CtlRun address = Ctl({"history", "10.0.0.2"});
    ASSERT_EQ(address.status, 0) << Describe(address);
    EXPECT_TRUE(address.out.starts_with("Hosts\nSITE")) << address.out;
    EXPECT_NE(address.out.find("001b-214d-0001"), std::string::npos) << address.out;
    EXPECT_NE(address.out.find("001b-214d-0003"), std::string::npos) << address.out;
    EXPECT_NE(address.out.find("\nChanges\n"), std::string::npos) << address.out;

    const CtlRun csv = Ctl({"history", "001b214d0002", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << Describe(csv);
    EXPECT_NE(csv.out.find("\r\nlab,10.0.0.3,00:1b:21:4d:00:02,,,beta.lab,"), std::string::npos)
        << csv.out;
    EXPECT_TRUE(csv.out.ends_with(",2,0,,,,\r\n"))
        << csv.out;  // seen in two scans, heard by no watch

    const CtlRun unknown = Ctl({"history", "10.9.9.9"});
    EXPECT_EQ(unknown.status, 0) << Describe(unknown);
    EXPECT_NE(unknown.err.find("nothing of 10.9.9.9"), std::string::npos) << Describe(unknown);
}

struct QueryError {
    std::vector<std::string> arguments;
    int status;
    const char* error;  // part of standard error
};

void PrintTo(const QueryError& error, std::ostream* out) {
    for (const std::string& argument : error.arguments) {
        *out << argument << ' ';
    }
}

class CtlHistoryErrors : public CtlHistory, public ::testing::WithParamInterface<QueryError> {};

TEST_P(CtlHistoryErrors, SayWhatIsWrong) {
    const CtlRun run = Ctl(GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status) << Describe(run);
    EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << Describe(run);
    EXPECT_EQ(run.out, "") << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, CtlHistoryErrors,
    ::testing::Values(
        QueryError{{"changes", "--since", "yesterday"}, 1, "not 'yesterday'"},
        QueryError{{"changes", "--since", "2024-02-30"}, 1, "not '2024-02-30'"},
        QueryError{{"changes", "--since"}, 1, "--since needs a time"},
        QueryError{{"changes", "--follow", "--format", "json"}, 1, "use --format ndjson"},
        QueryError{{"history", "00:1B:21:4D:00"}, 1, "'00:1B:21:4D:00' is neither"},
        QueryError{{"history"}, 1, "needs a MAC or an address"},
        QueryError{{"history", "10.0.0.2", "10.0.0.3"}, 1, "unexpected 10.0.0.3"},
        QueryError{{"hosts", "--format", "xml"}, 1, "--format takes text, json, ndjson or csv"},
        QueryError{{"hosts", "--all"}, 1, "unknown option --all"},
        QueryError{{"hosts", "--database", "missing.db"}, 2, "cannot open the database missing.db"},
        QueryError{{"changes", "--database", "/nonexistent/Nodulex.db"}, 2, "cannot open"},
        QueryError{{"history", "10.0.0.2", "--database", "missing.db"}, 2, "cannot open"},
        QueryError{{"hosts", "--database"}, 1, "--database needs a file, a PostgreSQL URL or"},
        QueryError{{"changes", "--database", "host=db1 dbnam=x"},
                   1,
                   "--database: not a PostgreSQL connection string: invalid connection option "
                   "\"dbnam\""},
        // No server there: the database as the operator knows it, and the reason.
        QueryError{
            {"hosts", "--database", "host=/nonexistent-folder dbname=inventory"},
            2,
            "cannot open the database PostgreSQL database inventory on /nonexistent-folder: "},
        QueryError{{"upgrade", "--database", "missing.db"},
                   2,
                   "cannot open the database missing.db: no such file"},
        QueryError{{"upgrade", "--site", "lab"}, 1, "unknown option --site"},
        QueryError{{"upgrade", "Nodulex.db"}, 1, "unexpected Nodulex.db"}));

// A site name the inventory page could not show or select is refused before anything is opened.
TEST_F(CtlHistory, ASiteThatIsNoPrintableUtf8IsAUsageError) {
    for (const std::vector<std::string>& query :
         {std::vector<std::string>{"hosts", "--site", "caf\xe9"},
          {"changes", "--site", std::string(history::kMaxSiteLength + 1, 's')},
          {"history", "10.0.0.2", "--site", "a\x1b[2J"},
          {"hosts", "--site",
           "a\xc2\x9b"
           "2J"}}) {
        const CtlRun run = Ctl(query);
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_NE(run.err.find("--site: a site name is 1 to 64 bytes of UTF-8 without control "
                               "characters"),
                  std::string::npos)
            << Describe(run);
        EXPECT_EQ(run.out, "") << Describe(run);
    }
    const CtlRun longest =
        Ctl({"hosts", "--site", std::string(history::kMaxSiteLength, 's'), "--format", "json"});
    EXPECT_EQ(longest.status, 0) << Describe(longest);
}

// A password on the command line is refused by every command that takes --database, in words
// that do not repeat it, before anything is opened.
TEST_F(CtlHistory, APasswordInTheDatabaseIsAUsageErrorThatDoesNotRepeatIt) {
    for (std::vector<std::string> arguments : {std::vector<std::string>{"hosts"},
                                               {"changes", "--since", "7d"},
                                               {"history", "10.0.0.2"},
                                               {"upgrade"}}) {
        for (const char* database :
             {"postgresql://owner:S3cret@db1/nodulex", "host=db1 dbname=nodulex password=S3cret"}) {
            std::vector<std::string> line = arguments;
            line.insert(line.end(), {"--database", database});
            const CtlRun run = Ctl(line);
            EXPECT_EQ(run.status, 1) << Describe(run);
            EXPECT_NE(
                run.err.find("--database: a password does not belong in the database's location"),
                std::string::npos)
                << Describe(run);
            EXPECT_EQ(run.err.find("S3cret"), std::string::npos) << Describe(run);
            EXPECT_EQ(run.out, "") << Describe(run);
        }
    }
}

// Where the database of one run comes from. Folders hold databases of their own site: "lab"
// (the fixture's), "here", "install"; "link" holds a link to the install's; "other" nothing.
struct DatabaseSources {
    const char* name;
    std::vector<std::string> arguments;  // "@install" stands for the install's database file
    const char* here;                    // the working directory
    const char* variable;                // NODULEX_DATABASE: "@lab", or as given; nullptr unset
    const char* install;                 // the folder that is /var/lib/nodulex
    int status;
    const char* told;  // part of standard output (status 0) or standard error
};

void PrintTo(const DatabaseSources& sources, std::ostream* out) {
    *out << sources.name;
}

class CtlDatabaseSources : public CtlHistory,
                           public ::testing::WithParamInterface<DatabaseSources> {};

// The option, then NODULEX_DATABASE (checked as the option is), then Nodulex.db here, then the
// install's, for every command that reads the history.
TEST_P(CtlDatabaseSources, AreTakenInTheirOrderFromAnyFolder) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a mount namespace";
    }
    const DatabaseSources& c = GetParam();
    for (const char* site : {"here", "install"}) {
        ASSERT_EQ(mkdir(File(site).c_str(), 0700), 0);
        auto store = OpenStore(history::SqliteInventoryStore::Access::kWrite,
                               std::string(site) + "/Nodulex.db");
        ASSERT_NE(store, nullptr);
        history::SiteState state;
        ASSERT_TRUE(WriteScan(*store, state, site, now_ - 60,
                              {history::testing::Row("10.0.0.7", "001b-214d-0007")})
                        .ok());
    }
    ASSERT_EQ(mkdir(File("other").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(File("link").c_str(), 0700), 0);
    ASSERT_EQ(symlink(File("install/Nodulex.db").c_str(), File("link/Nodulex.db").c_str()), 0);

    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
        if (argument == "@install") {
            argument = File("install/Nodulex.db");
        }
    }
    std::map<std::string, std::string> environment;
    if (c.variable != nullptr) {
        environment["NODULEX_DATABASE"] =
            std::string_view(c.variable) == "@lab" ? File("Nodulex.db") : c.variable;
    }
    const CtlRun run = RunCtl(File(c.here), arguments, "", "", environment, File(c.install));
    EXPECT_EQ(run.status, c.status) << Describe(run);
    EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.told), std::string::npos) << Describe(run);
    EXPECT_EQ(run.err.find("S3cret"), std::string::npos) << Describe(run);
}

const std::vector<std::string> kHostsCsv = {"hosts", "--format", "csv"};

INSTANTIATE_TEST_SUITE_P(
    Table, CtlDatabaseSources,
    ::testing::Values(
        DatabaseSources{"VariableFromAnotherFolder", kHostsCsv, "other", "@lab", "other", 0,
                        "\r\nlab,"},
        DatabaseSources{"OptionBeforeVariable",
                        {"hosts", "--format", "csv", "--database", "@install"},
                        "here",
                        "@lab",
                        "other",
                        0,
                        "\r\ninstall,"},
        DatabaseSources{"VariableBeforeHere", kHostsCsv, "here", "@lab", "install", 0, "\r\nlab,"},
        DatabaseSources{"HereBeforeInstall", kHostsCsv, "here", nullptr, "install", 0, "\r\nhere,"},
        DatabaseSources{"Install", kHostsCsv, "other", nullptr, "install", 0, "\r\ninstall,"},
        DatabaseSources{"InstallForChanges",
                        {"changes", "--since", "1d", "--format", "csv"},
                        "other",
                        nullptr,
                        "install",
                        0,
                        "\r\ninstall,"},
        DatabaseSources{"InstallForUpgrade",
                        {"upgrade"},
                        "other",
                        nullptr,
                        "install",
                        0,
                        "/var/lib/nodulex/Nodulex.db: schema version 5, already up to date\n"},
        DatabaseSources{"EmptyVariableIsUnset", kHostsCsv, "other", "", "install", 0,
                        "\r\ninstall,"},
        DatabaseSources{"LinkInTheInstallIsNotTaken", kHostsCsv, "other", nullptr, "link", 2,
                        "(no readable Nodulex.db here or in /var/lib/nodulex; give --database or "
                        "set NODULEX_DATABASE)"},
        DatabaseSources{"PasswordInTheVariableIsRefused", kHostsCsv, "other",
                        "postgresql://owner:S3cret@db1/nodulex", "install", 1,
                        "NODULEX_DATABASE: a password does not belong in the database's "
                        "location"}),
    [](const ::testing::TestParamInfo<DatabaseSources>& param) { return param.param.name; });

// upgrade on a database file: one that is current stays as it is, an empty one gets the schema.
TEST_F(CtlHistory, UpgradeBringsAFileUpToDateAndSaysTheVersion) {
    const std::string before = Read("Nodulex.db");
    const CtlRun current = Ctl({"upgrade"});
    ASSERT_EQ(current.status, 0) << Describe(current);
    EXPECT_EQ(current.out, "Nodulex.db: schema version 5, already up to date\n");
    EXPECT_EQ(Read("Nodulex.db"), before);

    Write("empty.db", "");
    const CtlRun empty = Ctl({"upgrade", "--database=empty.db"});
    ASSERT_EQ(empty.status, 0) << Describe(empty);
    EXPECT_EQ(empty.out, "empty.db: schema brought up to version 5\n");
    EXPECT_EQ(Sql("SELECT version FROM nodulex_schema", "empty.db"), "5");
    const CtlRun hosts = Ctl({"hosts", "--database", "empty.db", "--format", "json"});
    EXPECT_EQ(hosts.status, 0) << Describe(hosts);
    EXPECT_EQ(hosts.out, "[]\n");
}

// ---- the same queries on a PostgreSQL server of the test's own ------------------------------

// Runs the SQL file `file` with psql on `conninfo`; its output, and whether it ran to its end.
bool RunPsql(const std::string& conninfo, const std::string& file, const std::string& passFile,
             std::string& output) {
    const std::string command =
        "PGPASSFILE='" + passFile + "' " + nodulex::testing::PostgresServer::BinDir() +
        "/psql -X -q -v ON_ERROR_STOP=1 -d '" + conninfo + "' -f '" + file + "' 2>&1";
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t got; pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, got);
    }
    return pipe != nullptr && pclose(pipe) == 0;
}

// A block of SQL of docs/postgresql.md: the ```sql fence after "<!-- postgresql.md: NAME -->".
std::string DocumentedSql(const std::string& name) {
    const std::string doc = ReadPath(SourceDir() + "/docs/postgresql.md");
    const std::size_t mark = doc.find("<!-- postgresql.md: " + name + " -->");
    const std::size_t start = doc.find("```sql\n", mark);
    const std::size_t end = doc.find("\n```", start + 7);
    if (mark == std::string::npos || start == std::string::npos || end == std::string::npos) {
        return "";
    }
    return doc.substr(start + 7, end - start - 6);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The SQLite file of CtlHistory, and a database of the test process's PostgreSQL server written
// through its store with the same scans, plus one scan of a second site in both.
class CtlPostgres : public CtlHistory {
  protected:
    void SetUp() override {
        CtlHistory::SetUp();
        NODULEX_SKIP_WITHOUT_POSTGRES();
        postgres_ = std::make_unique<history::testing::PostgresBackend>();
        ASSERT_EQ(postgres_->Unavailable(), "");
        history::StoreStatus status;
        auto server = postgres_->Open(false, status);
        ASSERT_NE(server, nullptr) << status.message;
        WriteLabScans(*server, now_);
        auto file = OpenStore();
        ASSERT_NE(file, nullptr);
        for (history::InventoryStore* store :
             {server.get(), static_cast<history::InventoryStore*>(file.get())}) {
            history::SiteState state;
            ASSERT_TRUE(
                WriteScan(*store, state, "office", now_ - 1800,
                          {history::testing::Row("10.0.0.2", "001b-214d-0101", "desk.office"),
                           history::testing::Row("10.1.0.5", "001b-214d-0105")})
                    .ok());
        }
        // The queries read as a role that may read and nothing else.
        ASSERT_TRUE(postgres_->Server().CreateRole(kReader));
        ASSERT_TRUE(postgres_->Server().GrantReader(postgres_->Database(), kReader));
    }

    static constexpr char kReader[] = "inventory_reader";
    std::unique_ptr<history::testing::PostgresBackend> postgres_;
};

TEST_F(CtlPostgres, QueriesAnswerAsForTheFileInEveryFormatAndForOneSite) {
    const std::string conninfo = postgres_->ConnInfo(kReader);
    const std::string url = postgres_->Server().Url(postgres_->Database(), kReader);
    const std::vector<std::vector<std::string>> queries = {
        {"hosts"},
        {"hosts", "--gone", "--format", "json"},
        {"hosts", "--format=csv", "--site", "office"},
        {"changes", "--since", "7d"},
        {"changes", "--since", "24h", "--format", "json", "--site", "lab"},
        {"history", "00:1B:21:4D:00:01"},
        {"history", "10.0.0.2", "--format", "json"},
        {"history", "10.0.0.2", "--format", "csv", "--site", "office"},
    };
    for (const std::vector<std::string>& query : queries) {
        std::vector<std::string> fromFile = query;
        fromFile.insert(fromFile.end(), {"--database", File("Nodulex.db")});
        const CtlRun file = Ctl(fromFile);
        ASSERT_EQ(file.status, 0) << Describe(file);
        for (const std::string& database : {conninfo, url}) {
            std::vector<std::string> fromServer = query;
            fromServer.insert(fromServer.end(), {"--database", database});
            const CtlRun server = Ctl(fromServer);
            EXPECT_EQ(server.status, 0) << Describe(server);
            EXPECT_EQ(server.out, file.out) << fromServer.front() << " " << database;
        }
    }
    // Both sites, or the one asked for.
    const CtlRun all = Ctl({"hosts", "--database", conninfo, "--format", "csv"});
    EXPECT_NE(all.out.find("\r\nlab,10.0.0.3,"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("\r\noffice,10.1.0.5,"), std::string::npos) << all.out;
    const CtlRun office = Ctl({"history", "10.0.0.2", "--site", "office", "--database", url});
    EXPECT_NE(office.out.find("001b-214d-0101"), std::string::npos) << office.out;
    EXPECT_EQ(office.out.find("001b-214d-0001"), std::string::npos) << office.out;

    // A database that is not there: its name as the operator knows it, status 2.
    const CtlRun missing =
        Ctl({"hosts", "--database",
             Replaced(conninfo, "dbname=" + postgres_->Database(), "dbname=no_such_base")});
    EXPECT_EQ(missing.status, 2) << Describe(missing);
    EXPECT_NE(missing.err.find("cannot open the database PostgreSQL database no_such_base on " +
                               postgres_->Server().SocketDir() + " port "),
              std::string::npos)
        << Describe(missing);
}

// The roles, the schema, its partitions and their daily upkeep as docs/postgresql.md sets them
// up, on a server of the test's own whose roles log in with passwords from a password file: the
// owner brings the schema up to date, the daemons' writer (no DDL rights) writes and prunes
// through the store, the reader queries.
TEST_F(CtlHistory, TheDocumentedRolesUpgradePartitionsAndUpkeepWorkWithTheStore) {
    NODULEX_SKIP_WITHOUT_POSTGRES();
    nodulex::testing::PostgresServer::Options options;
    options.passwordsForRoles = true;
    std::string error;
    auto server = nodulex::testing::PostgresServer::Start(options, error);
    ASSERT_NE(server, nullptr) << error;
    ASSERT_TRUE(server->DropDatabase("nodulex"));  // the documented script makes it
    const std::string passFile = File("pgpass");
    Write(passFile.substr(dir_.size() + 1),
          "*:*:nodulex:nodulex_owner:owner-S3cret\n"
          "*:*:nodulex:nodulex_writer:writer-S3cret\n"
          "*:*:nodulex:nodulex_reader:reader-S3cret\n");
    ASSERT_EQ(chmod(passFile.c_str(), 0600), 0);
    const auto sqlFile = [&](const std::string& name, const std::string& text) {
        Write(name, text);
        return File(name);
    };
    const auto as = [&](const std::string& role) { return server->ConnInfo("nodulex", role); };
    std::string output;
    const std::string roles = DocumentedSql("roles");
    ASSERT_NE(roles, "");
    ASSERT_TRUE(
        RunPsql(server->ConnInfo("postgres"), sqlFile("roles.sql", roles), passFile, output))
        << output;
    for (const char* role : {"owner", "writer", "reader"}) {
        ASSERT_TRUE(server->RunSql("postgres", "ALTER ROLE nodulex_" + std::string(role) +
                                                   " PASSWORD '" + role + "-S3cret'"));
    }
    setenv("PGPASSFILE", passFile.c_str(), 1);  // for the stores of this process
    const std::map<std::string, std::string> environment = {{"PGPASSFILE", passFile}};
    const auto ctl = [&](std::vector<std::string> arguments) {
        return RunCtl(dir_, arguments, "", "", environment);
    };

    // The writer may not make the schema.
    history::StoreStatus status;
    const history::StoreLocation writer{history::StoreLocation::Kind::kPostgres,
                                        as("nodulex_writer")};
    EXPECT_EQ(history::MakeStoreOpener(writer)->Open(status), nullptr);
    EXPECT_NE(status.message.find("permission denied"), std::string::npos) << status.message;

    // The owner does, once.
    const std::string shown = "PostgreSQL database nodulex on " + server->SocketDir() + " port " +
                              std::to_string(server->Port()) + " as nodulex_owner";
    const CtlRun first = ctl({"upgrade", "--database", as("nodulex_owner")});
    ASSERT_EQ(first.status, 0) << Describe(first);
    EXPECT_EQ(first.out, shown + ": schema brought up to version 5\n");
    const CtlRun again = ctl({"upgrade", "--database=" + as("nodulex_owner")});
    EXPECT_EQ(again.out, shown + ": schema version 5, already up to date\n") << Describe(again);

    // The daemons' writer writes through the store, and can change no table.
    auto store = history::MakeStoreOpener(writer)->Open(status);
    ASSERT_NE(store, nullptr) << status.message;
    const history::Seconds day = 86400;
    history::SiteState state;
    int scans = 0;
    const auto scan = [&](history::Seconds started, const char* mac) {
        ++scans;
        return WriteScan(*store, state, "lab", started,
                         {history::testing::Row("10.0.0.2", mac, "alpha.lab")}, kGoneAfter);
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(scan(now_ - 70 * day + i, "001b-214d-0001").ok());
    }
    EXPECT_FALSE(RunPsql(as("nodulex_writer"), sqlFile("ddl.sql", "CREATE TABLE t (v TEXT);"),
                         passFile, output));
    EXPECT_NE(output.find("permission denied for schema public"), std::string::npos) << output;
    EXPECT_FALSE(RunPsql(as("nodulex_reader"), sqlFile("write.sql", "DELETE FROM hosts;"), passFile,
                         output));
    EXPECT_NE(output.find("read-only transaction"), std::string::npos) << output;

    // Partitions, in blocks of 4 scans so that a few scans fill some, kept 30 days.
    const std::string partition = DocumentedSql("partition");
    const std::string daily =
        Replaced(Replaced(DocumentedSql("daily"), "\\set block 300000", "\\set block 4"),
                 "\\set keep_days 90", "\\set keep_days 30");
    ASSERT_NE(partition.find("\\set block 300000"), std::string::npos);
    ASSERT_NE(daily.find("\\set block 4"), std::string::npos);
    ASSERT_TRUE(RunPsql(
        as("nodulex_owner"),
        sqlFile("partition.sql", Replaced(partition, "\\set block 300000", "\\set block 4")),
        passFile, output))
        << output;
    const std::string upkeep = sqlFile("daily.sql", daily);
    ASSERT_TRUE(RunPsql(as("nodulex_owner"), upkeep, passFile, output)) << output;
    // Scans 4 to 7 fill the first block after the old table, long ago; 8 to 11 are recent.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(scan(now_ - 65 * day + i, "001b-214d-0001").ok());
    }
    ASSERT_TRUE(RunPsql(as("nodulex_owner"), upkeep, passFile, output)) << output;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(scan(now_ - 2 * day + i, i < 2 ? "001b-214d-0001" : "001b-214d-0002").ok());
    }
    ASSERT_TRUE(store->Prune("lab", now_ - 30 * day, 16).ok());
    ASSERT_TRUE(RunPsql(as("nodulex_owner"), upkeep, passFile, output)) << output;
    const auto partitions = [&](const char* table) {
        std::string names;
        server->RunSql("nodulex",
                       std::string("SELECT string_agg(c.relname, ' ' ORDER BY c.relname) FROM "
                                   "pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                                   "WHERE i.inhparent = '") +
                           table + "'::regclass",
                       &names);
        return names;
    };
    // The block of the old scans went; the block of the recent ones and two ahead are there.
    EXPECT_EQ(partitions("scan_rows"), "scan_rows_0 scan_rows_2 scan_rows_3 scan_rows_4\n");
    // The table as it was holds this month, and next month has its partition.
    std::tm utc{};
    const std::time_t now = static_cast<std::time_t>(now_);
    gmtime_r(&now, &utc);
    const int month = utc.tm_mon + 2;  // tm_mon counts from 0
    char nextMonth[32];
    std::snprintf(nextMonth, sizeof nextMonth, "%04d_%02d", 1900 + utc.tm_year + (month > 12),
                  month > 12 ? 1 : month);
    EXPECT_EQ(partitions("changes"), std::string("changes_") + nextMonth + " changes_old\n");
    std::string count;
    server->RunSql("nodulex", "SELECT count(*) FROM scan_row_details", &count);
    EXPECT_EQ(count, "4\n");

    // The writer goes on writing into the partitions; the reader reads them.
    ASSERT_TRUE(scan(now_ - 60, "001b-214d-0002").ok());
    const CtlRun changes =
        ctl({"changes", "--since", "7d", "--format", "csv", "--database", as("nodulex_reader")});
    ASSERT_EQ(changes.status, 0) << Describe(changes);
    EXPECT_NE(changes.out.find(",mac-changed,10.0.0.2,00:1b:21:4d:00:02,"), std::string::npos)
        << changes.out;
    const CtlRun history = ctl({"history", "001b-214d-0001", "--database", as("nodulex_reader")});
    EXPECT_EQ(history.status, 0) << Describe(history);
    const CtlRun current = ctl({"upgrade", "--database", as("nodulex_owner")});
    EXPECT_EQ(current.out, shown + ": schema version 5, already up to date\n") << Describe(current);
    EXPECT_EQ(scans, 12);
    unsetenv("PGPASSFILE");
}

}  // namespace
}  // namespace nodulex::lan
