// NX_View.cgi run as a web server runs it: environment, standard input, standard output. The
// daemon it talks to is a small listener on 127.0.0.1 in this process (fake_daemon.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "common/wire.h"
#include "tests/gateway/fake_daemon.h"

namespace nodulex {
namespace {

using namespace gateway_test;

// The empty line after the content type ends the CGI header. Tests that compare whole pages begin
// with this text, so a changed byte in the program's page head shows up there.
constexpr char kHead[] =
    "Content-type:text/html\n\n<html>\n<head>\n<title>Nodulex</title>\n</head>\n<body>\n";
constexpr char kFormType[] = "application/x-www-form-urlencoded";

// What one run of the program left behind. An exit status of 127 with an empty page means that the
// child failed before or at execve, so the program itself never ran.
struct CgiRun {
    std::string page;
    int status = -1;  // the exit status; -1 when a signal ended the program
    int signal = 0;   // the signal that ended it, 0 when it exited
    pid_t pid = -1;
};

struct CgiOptions {
    // Runs in the parent once the child's process id is known, before the program starts.
    std::function<void(pid_t)> beforeStart = {};
    // A network namespace of its own with a resolver at 127.0.0.1 there, so that a name
    // look-up cannot leave the machine. Needs root.
    bool isolatedResolver = false;
};

// Runs the program in `dir` with exactly `environment`, `input` on its standard input.
CgiRun RunCgi(const TempDir& dir, const std::vector<std::string>& environment,
              const std::string& input, const CgiOptions& options = {}) {
    // The pointers borrow the strings of `environment`, which outlives the call. execve wants
    // non-const pointers but does not write through them, and the null pointer ends the list.
    std::vector<char*> envp;
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const std::string program = NODULEX_GATEWAY_CGI;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // Written before the fork, because the child only mounts it. The leading dot keeps it apart
    // from the "Nodulex-" names that the fixture looks for.
    const std::string resolv = dir.File(".resolv.conf");
    std::ofstream(resolv) << "nameserver 127.0.0.1\n";

    // `in` carries the request body, `out` the page, and `gate` holds the child back until the
    // parent is ready. With O_CLOEXEC the program inherits none of these descriptors, only the
    // copies that dup2 makes as standard input and output. If it kept in[1] open, its own standard
    // input would never reach an end.
    int in[2], out[2], gate[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(gate, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    CgiRun run;
    run.pid = fork();
    // The fork copies only the calling thread, while a fake daemon's thread may hold a lock, such
    // as the allocator's, at that moment. The child therefore makes only plain system calls, and
    // every string and vector it needs was built before the fork.
    if (run.pid == 0) {
        char go = 0;
        // The read blocks until the parent writes its byte. For the isolated resolver, the mounts
        // are made private before the bind mount: with shared propagation the replaced
        // /etc/resolv.conf could appear outside the child as well. One failed step skips the rest
        // and leads to _exit.
        const bool ready =
            read(gate[0], &go, 1) == 1 && chdir(dir.path.c_str()) == 0 &&
            (!options.isolatedResolver ||
             (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0));
        if (ready && dup2(in[0], STDIN_FILENO) >= 0 && dup2(out[1], STDOUT_FILENO) >= 0) {
            execve(program.c_str(), argv, envp.data());
        }
        // _exit and not exit: the child must not run the test program's exit handlers or flush its
        // copied output buffers a second time.
        _exit(127);
    }
    close(in[0]);
    // The parent's copy has to go, or the read loop below would never see the end of the page.
    close(out[1]);
    close(gate[0]);
    // The child still waits at the gate, so the callback can use the process id, for example to
    // predict the temporary file's name, before the program has done anything.
    if (options.beforeStart) {
        options.beforeStart(run.pid);
    }
    // The input fits the pipe, and the child holds its end open until it exits.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    // Opened only now, with the input written and its write end closed: the program finds the
    // whole body and then the end of input.
    EXPECT_EQ(write(gate[1], "g", 1), 1);
    close(gate[1]);
    char buffer[4096];
    // The page is read to its end before waitpid. The other way round, a page larger than the
    // pipe's buffer would block the child in its write while the parent waits for it to exit.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        run.page.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(run.pid, &status, 0);
    // Exactly one of the two fields gets a real value: a run ended by SIGTERM gives status -1 and
    // signal SIGTERM, a normal exit its status and signal 0.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    unlink(resolv.c_str());
    return run;
}

// A POST of `body` as a browser sends it.
CgiRun Post(const TempDir& dir, const std::string& body, const CgiOptions& options = {}) {
    // The length is that of the encoded body, so "%26" counts as three characters. The program
    // sees these three variables and no others, not even PATH.
    return RunCgi(dir,
                  {"REQUEST_METHOD=POST", std::string("CONTENT_TYPE=") + kFormType,
                   "CONTENT_LENGTH=" + std::to_string(body.size())},
                  body, options);
}

std::string Form(const std::string& address, const std::string& port, const std::string& view,
                 const std::string& run, const std::string& button = "View") {
    return "ParmIP=" + address + "&ParmPort=" + port + "&ParmViewPass=" + view +
           "&ParmRunPass=" + run + "&Button=" + button;
}

// Comparing with this whole page also proves that nothing else was printed: no heading, no part of
// a table and no closing form.
std::string ErrorPage(const std::string& message) {
    return kHead + message + "\n</body>\n</html>";
}

// The arguments are placed unescaped, so a test passes them as the page should show them: decoded,
// cut to their field's limit and then HTML-escaped.
std::string ClosingForm(const std::string& address, const std::string& port,
                        const std::string& view, const std::string& run) {
    return "<div align=\"center\">\n"
           "<form method=\"post\" action=\"/cgi-bin/NX_View.cgi\">\n"
           "<input type=\"hidden\" name=\"ParmIP\" value=\"" +
           address +
           "\">\n"
           "<input type=\"hidden\" name=\"ParmPort\" value=\"" +
           port +
           "\">\n"
           "<input type=\"hidden\" name=\"ParmViewPass\" value=\"" +
           view +
           "\">\n"
           "<input type=\"hidden\" name=\"ParmRunPass\" value=\"" +
           run +
           "\">\n"
           "<br>\n"
           "<input type=\"submit\" value=\"View\" name=\"Button\">\n"
           "&nbsp;&nbsp;&nbsp;\n"
           "<input type=\"submit\" value=\"Run\" name=\"Button\">\n"
           "</form>\n</div>\n"
           "</body>\n</html>";
}

// The keys have the grouping of the report's MAC addresses, so 0000-0c4d-000a belongs to 0000-0c.
// The second entry has characters that must be escaped in the page. No entry covers 00e0-4c, which
// gives a test its unknown maker.
const std::string kOuiList =
    "0000-0c Cisco Systems, Inc\n"
    "0003-93 AT&T <Labs>\n"
    "001b-21 Intel Corporate\n";

// The rows of the result table, its title row included.
std::size_t TableRows(const std::string& page) {
    std::size_t rows = 0;
    // The search goes on one character after each match. A page without a table, such as an error
    // page, counts 0.
    for (std::size_t at = page.find("<tr>"); at != std::string::npos;
         at = page.find("<tr>", at + 1)) {
        ++rows;
    }
    return rows;
}

// Gives each test a directory of its own, which RunCgi makes the program's working directory. The
// maker lists, the allow list and the temporary result file are all found there under plain names.
class NxViewCgi : public testing::Test {
  protected:
    void SetUp() override { dir_.Write("oui.lst", kOuiList); }
    // Runs after every test, the failing requests included, and while dir_ still exists. A test
    // that puts a "Nodulex-" file there itself has to remove it before it ends.
    void TearDown() override {
        EXPECT_EQ(dir_.Named("Nodulex-"), std::vector<std::string>{})
            << "a temporary file was left behind";
    }
    TempDir dir_;
};

// Each case spoils one variable and leaves the others good, so the message can only come from that
// variable. The body itself is complete, which shows that the environment is judged before the
// fields.
TEST_F(NxViewCgi, EnvironmentChecksComeFirstInTheirOrder) {
    const std::string body = Form("127.0.0.1", "1", "", "");
    const std::string type = std::string("CONTENT_TYPE=") + kFormType;
    const std::string length = "CONTENT_LENGTH=" + std::to_string(body.size());
    struct Case {
        std::vector<std::string> environment;
        std::string message;
    };
    // Method and content type are compared exactly: lower case "post" is refused, and so is the
    // right type with a charset after it.
    const Case cases[] = {
        {{"REQUEST_METHOD=GET", type, length}, "NX_View can use POST only."},
        {{type, length}, "NX_View can use POST only."},
        {{"REQUEST_METHOD=post", type, length}, "NX_View can use POST only."},
        {{"REQUEST_METHOD=POST", length}, "NX_View can only be used to decode form results."},
        {{"REQUEST_METHOD=POST", type + "; charset=UTF-8", length},
         "NX_View can only be used to decode form results."},
        {{"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data", length},
         "NX_View can only be used to decode form results."},
        {{"REQUEST_METHOD=POST", type}, "CONTENT_LENGTH is absent."},
        // A length that reads nothing leaves every field absent.
        {{"REQUEST_METHOD=POST", type, "CONTENT_LENGTH="}, "ParmIP parameter is absent."},
        {{"REQUEST_METHOD=POST", type, "CONTENT_LENGTH=0"}, "ParmIP parameter is absent."},
        {{"REQUEST_METHOD=POST", type, "CONTENT_LENGTH=-1"}, "ParmIP parameter is absent."},
    };
    for (const Case& c : cases) {
        const CgiRun run = RunCgi(dir_, c.environment, body);
        EXPECT_EQ(run.page, ErrorPage(c.message)) << c.environment.back();
        // A refused request is still a successful run: the error stands in the page and not in the
        // exit status.
        EXPECT_EQ(run.status, 0);
    }
}

TEST_F(NxViewCgi, FieldChecksStopAtTheFirstMissingField) {
    struct Case {
        std::string body;
        std::string message;
    };
    // The fields before it take 33 characters and the padding 95, together 128. The cut after 127
    // therefore falls inside the padding, and no part of "&ParmRunPass=" is read.
    const std::string padding = "&Pad=" + std::string(90, 'x');
    const Case cases[] = {
        {"ParmPort=1&ParmViewPass=&ParmRunPass=", "ParmIP parameter is absent."},
        {"ParmIP=&ParmPort=1&ParmViewPass=&ParmRunPass=", "IP address is absent."},
        {"ParmIP=h&ParmViewPass=&ParmRunPass=", "ParmPort parameter is absent."},
        {"ParmIP=h&ParmPort=&ParmViewPass=&ParmRunPass=", "Port number is absent."},
        {"ParmIP=h&ParmPort=1&ParmRunPass=", "ParmViewPass parameter is absent."},
        {"ParmIP=h&ParmPort=1&ParmViewPass=", "ParmRunPass parameter is absent."},
        // Only 127 characters are read: a field wholly after them is absent.
        {"ParmIP=h&ParmPort=1&ParmViewPass=" + padding + "&ParmRunPass=r",
         "ParmRunPass parameter is absent."},
        // Reading stops at a line feed.
        {"ParmIP=h&ParmPort=1\n&ParmViewPass=&ParmRunPass=", "ParmViewPass parameter is absent."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Post(dir_, c.body).page, ErrorPage(c.message)) << c.body;
    }
    // A CONTENT_LENGTH shorter than the body cuts it there.
    const std::string body = Form("h", "1", "", "");
    // find gives the number of characters before the field, here 33. All 58 characters of the body
    // are on standard input, so the program has to stop at the stated length and not at the end of
    // input.
    const CgiRun run = RunCgi(dir_,
                              {"REQUEST_METHOD=POST", std::string("CONTENT_TYPE=") + kFormType,
                               "CONTENT_LENGTH=" + std::to_string(body.find("&ParmRunPass="))},
                              body);
    EXPECT_EQ(run.page, ErrorPage("ParmRunPass parameter is absent."));
}

TEST_F(NxViewCgi, UnresolvableNameIsAnInvalidAddress) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace of its own";
    }
    // The top-level domain "invalid" is reserved and never resolves. The name has exactly 15
    // characters, the limit of the address field, so it is looked up uncut.
    const CgiRun run =
        Post(dir_, Form("nx-none.invalid", "7651", "", ""), {.isolatedResolver = true});
    // If the namespaces cannot be set up, the page is empty and the status 127, so the test fails
    // instead of passing without a look-up.
    EXPECT_EQ(run.page, ErrorPage("Invalid IP address."));
    EXPECT_EQ(run.status, 0);
}

TEST_F(NxViewCgi, ResultsPageShowsTheHostsAndEndsWithTheForm) {
    // The rows cover the cell rules one by one: no MAC address, a known and an unknown maker,
    // separators, no host name, and a host name with HTML characters. Row puts its columns at 0,
    // 16, 31 and 48, and the separator's dashes stand at 0, 16 and 48, so it is cut into cells
    // like any other row.
    const std::string report = kTitle + "\r\nNetwork(s) - 10.77.0.0 10.78.0.10-10.78.0.12\r\n" +
                               kColumnHeader + Row("127.0.0.1", "", "", "localhost") +
                               Row("10.77.0.2", "001b-214d-0002", "", "scanner.nodulex.test") +
                               kSeparator + Row("10.77.0.10", "0000-0c4d-000a", "", "pc010") +
                               Row("10.77.0.12", "0003-934d-000c", "", "") +
                               Row("10.77.0.13", "00e0-4c4d-000d", "", "q&a<b>\"c'd") + kSeparator +
                               Row("10.78.0.10", "", "", "srv010");
    FakeDaemon daemon(report);
    // An empty VIEW password is accepted and sent as one.
    const CgiRun run = Post(dir_, Form("127.0.0.1", daemon.PortText(), "", "r"));

    // The address and MAC cells keep their padding of 15 and 14 characters. A blank MAC address or
    // an unknown maker becomes "&nbsp", and a maker's name keeps the space that follows its key in
    // the list.
    const std::string expected =
        std::string(kHead) + "<h2 align=\"center\">" + kTitle + "</h2>\n" +
        "<h3 align=\"center\">Network(s) - 10.77.0.0 10.78.0.10-10.78.0.12</h3>\n"
        "<table border=\"1\" align=center cellspacing=\"0\" cellpadding=\"5\">\n"
        "<tr><td>IP address</td><td>MAC address</td><td>Host name</td><td>Manufacturer</td></tr>\n"
        "<tr><td>127.0.0.1      </td><td>&nbsp</td><td>localhost</td><td>&nbsp</td></tr>\n"
        "<tr><td>10.77.0.2      </td><td>001b-214d-0002</td><td>scanner.nodulex.test</td>"
        "<td> Intel Corporate</td></tr>\n"
        "<tr><td>------------   </td><td>------------  </td><td>------------</td>"
        "<td>&nbsp</td></tr>\n"
        "<tr><td>10.77.0.10     </td><td>0000-0c4d-000a</td><td>pc010</td>"
        "<td> Cisco Systems, Inc</td></tr>\n"
        // The line ends where the host name would begin: an empty cell, not "&nbsp".
        "<tr><td>10.77.0.12     </td><td>0003-934d-000c</td><td></td>"
        "<td> AT&amp;T &lt;Labs&gt;</td></tr>\n"
        "<tr><td>10.77.0.13     </td><td>00e0-4c4d-000d</td>"
        "<td>q&amp;a&lt;b&gt;&quot;c'd</td><td>&nbsp</td></tr>\n"
        "<tr><td>------------   </td><td>------------  </td><td>------------</td>"
        "<td>&nbsp</td></tr>\n"
        "<tr><td>10.78.0.10     </td><td>&nbsp</td><td>srv010</td><td>&nbsp</td></tr>\n"
        "</table>\n" +
        ClosingForm("127.0.0.1", daemon.PortText(), "", "r");
    EXPECT_EQ(run.page, expected);
    EXPECT_EQ(run.status, 0);
    // A View request makes one connection and sends no "Run", although the form holds a RUN
    // password.
    EXPECT_EQ(daemon.Blocks(), std::vector<std::string>{Block("See", "")});
}

TEST_F(NxViewCgi, DomainInTheNetworkLineAddsTheNetbiosColumn) {
    unlink(dir_.File("oui.lst").c_str());  // no list: no maker anywhere
    // The word "Domain" in the second line is what differs from the report without the extra
    // column. The new cell goes between host name and maker, and it is "&nbsp" where the 16
    // characters of the NetBIOS column are blank, as they are in a separator.
    const std::string report = kTitle +
                               "\r\nNetwork(s) - 10.77.0.0     Domain - WORKGROUP     Computer - "
                               "SCANNER\r\n" +
                               kColumnHeader + Row("10.77.0.2", "001b-214d-0002", "SCANNER", "") +
                               Row("10.77.0.10", "0000-0c4d-000a", "", "pc010") + kSeparator;
    FakeDaemon daemon(report);
    const CgiRun run = Post(dir_, Form("127.0.0.1", daemon.PortText(), "see", "run"));
    EXPECT_NE(run.page.find("<h3 align=\"center\">Network(s) - 10.77.0.0     Domain - WORKGROUP"
                            "     Computer - SCANNER</h3>\n"),
              std::string::npos);
    EXPECT_NE(run.page.find("<tr><td>IP address</td><td>MAC address</td><td>Host name</td>"
                            "<td>NetBIOS name</td><td>Manufacturer</td></tr>\n"),
              std::string::npos);
    EXPECT_NE(run.page.find("<tr><td>10.77.0.2      </td><td>001b-214d-0002</td><td></td>"
                            "<td>SCANNER         </td><td>&nbsp</td></tr>\n"
                            "<tr><td>10.77.0.10     </td><td>0000-0c4d-000a</td><td>pc010</td>"
                            "<td>&nbsp</td><td>&nbsp</td></tr>\n"
                            "<tr><td>------------   </td><td>------------  </td>"
                            "<td>------------</td><td>&nbsp</td><td>&nbsp</td></tr>\n"
                            "</table>\n"),
              std::string::npos)
        << run.page;
    EXPECT_EQ(daemon.Blocks(), std::vector<std::string>{Block("See", "see")});
}

// Real entries of the IEEE registries: the registry's own prefix 70-B3-D5 and one of its 36-bit
// blocks.
TEST_F(NxViewCgi, BlockListBesideTheListNamesTheBlockOwners) {
    dir_.Write("oui.lst", kOuiList + "70b3-d5 IEEE Registration Authority\n");
    // The block key has nine hex digits, the list's key six. 70b3-d54d-0010 begins with both, and
    // the longer one must win.
    dir_.Write("oui-blocks.lst", "70b3-d54d-0 Codewerk GmbH\n");
    const std::string report = kTitle + "\r\nNetwork(s) - 10.77.0.0\r\n" + kColumnHeader +
                               Row("10.77.0.10", "0000-0c4d-000a", "", "pc010") +
                               Row("10.77.0.16", "70b3-d54d-0010", "", "pc016") +
                               Row("10.77.0.17", "70b3-d51e-c011", "", "pc017");
    FakeDaemon daemon(report);
    const CgiRun run = Post(dir_, Form("127.0.0.1", daemon.PortText(), "see", "r"));
    EXPECT_NE(run.page.find("<tr><td>10.77.0.10     </td><td>0000-0c4d-000a</td><td>pc010</td>"
                            "<td> Cisco Systems, Inc</td></tr>\n"
                            "<tr><td>10.77.0.16     </td><td>70b3-d54d-0010</td><td>pc016</td>"
                            "<td> Codewerk GmbH</td></tr>\n"
                            // In the prefix but in no listed block: the prefix's own maker.
                            "<tr><td>10.77.0.17     </td><td>70b3-d51e-c011</td><td>pc017</td>"
                            "<td> IEEE Registration Authority</td></tr>\n"
                            "</table>\n"),
              std::string::npos)
        << run.page;
}

TEST_F(NxViewCgi, ResultWithoutRowsGivesOnlyTheTitleRow) {
    // A title, a network line and a column header already make a valid result. Only a reply
    // without any data is a receive error, as DaemonFailuresEndThePageWithTheirMessage shows.
    FakeDaemon daemon(kTitle + "\r\nNetwork(s) -\r\n" + kColumnHeader);
    const CgiRun run = Post(dir_, Form("127.0.0.1", daemon.PortText(), "v", "r"));
    EXPECT_EQ(run.page,
              std::string(kHead) + "<h2 align=\"center\">" + kTitle + "</h2>\n" +
                  "<h3 align=\"center\">Network(s) -</h3>\n"
                  "<table border=\"1\" align=center cellspacing=\"0\" cellpadding=\"5\">\n"
                  "<tr><td>IP address</td><td>MAC address</td><td>Host name</td>"
                  "<td>Manufacturer</td></tr>\n"
                  "</table>\n" +
                  ClosingForm("127.0.0.1", daemon.PortText(), "v", "r"));
}

TEST_F(NxViewCgi, RunIsSentBeforeTheResultsAreFetched) {
    // "Run" and "See" come on separate connections, so the daemon must serve two. With the default
    // of one it would stop after "Run" and leave "See" without an answer.
    FakeDaemon daemon(kTitle + "\r\nNetwork(s) -\r\n" + kColumnHeader, 2);
    // "Button=Run" counts wherever it stands.
    const CgiRun run =
        Post(dir_, "Button=Run&" + Form("127.0.0.1", daemon.PortText(), "see", "run", "x"));
    // The closing form follows the table directly: the Run step adds no text of its own to the
    // page.
    EXPECT_NE(run.page.find("</table>\n<div align=\"center\">"), std::string::npos) << run.page;
    EXPECT_EQ(daemon.Blocks(),
              (std::vector<std::string>{Block("Run", "run"), Block("See", "see")}));
}

TEST_F(NxViewCgi, DaemonFailuresEndThePageWithTheirMessage) {
    uint16_t closedPort = 0;
    {
        // A daemon for zero connections only serves to get a port number from the kernel. The
        // braces end it and close its listener before the port is used, so a connection there is
        // refused.
        FakeDaemon gone("", 0);
        closedPort = gone.port();
    }
    const std::string down = std::to_string(closedPort);
    // With "Run" the first connection fails already. The page must still hold the message just
    // once, which shows that no fetch follows a failed "Run".
    EXPECT_EQ(Post(dir_, Form("127.0.0.1", down, "v", "r", "Run")).page,
              ErrorPage("Error in connect."));
    EXPECT_EQ(Post(dir_, Form("127.0.0.1", down, "v", "r")).page, ErrorPage("Error in connect."));

    // Wrong password, nothing published: the daemon closes without data.
    FakeDaemon silent("");
    EXPECT_EQ(Post(dir_, Form("127.0.0.1", silent.PortText(), "v", "r")).page,
              ErrorPage("Error receive."));
    EXPECT_EQ(silent.Blocks(), std::vector<std::string>{Block("See", "v")});
}

TEST_F(NxViewCgi, PortIsTheLowSixteenBitsOfItsFirstFiveDigits) {
    FakeDaemon daemon(kTitle + "\r\nNetwork(s) -\r\n" + kColumnHeader, 2, true);
    // The bounds make the arithmetic below work: 34463 + 65536 = 99999 is the largest sum that
    // still has five digits, and a port of five digits is needed for a sixth to be cut off.
    ASSERT_GE(daemon.port(), 10000);
    ASSERT_LT(daemon.port(), 34464);
    // 65536 more is the same port; a sixth digit is cut off.
    const std::string wrapped = std::to_string(daemon.port() + 65536);
    const std::string sixDigits = daemon.PortText() + "9";
    for (const std::string& port : {wrapped, sixDigits}) {
        const CgiRun run = Post(dir_, Form("127.0.0.1", port, "v", "r"));
        EXPECT_NE(run.page.find("</table>\n"), std::string::npos) << port << run.page;
        // The form repeats the text after the cut but before the reduction to 16 bits: "85536"
        // stays "85536".
        EXPECT_NE(run.page.find("name=\"ParmPort\" value=\"" + port.substr(0, 5) + "\""),
                  std::string::npos);
    }
    EXPECT_EQ(daemon.Blocks().size(), 2u);
    // 65536 is port 0, where nothing can be reached.
    EXPECT_EQ(Post(dir_, Form("127.0.0.1", "65536", "v", "r")).page,
              ErrorPage("Error in connect."));
}

// Follows two passwords along both of their ways out. The daemon gets the decoded bytes, and the
// page gets them HTML-escaped, so that a browser reads back the same value and can send it again
// with the next button.
TEST_F(NxViewCgi, ValuesAreDecodedForTheDaemonAndEscapedForTheForm) {
    FakeDaemon daemon(kTitle + "\r\nNetwork(s) -\r\n" + kColumnHeader, 2);
    // What a browser sends for the VIEW password  a"b c&d%+  and the RUN password  <x>.
    const CgiRun run =
        Post(dir_, Form("127.0.0.1", daemon.PortText(), "a%22b+c%26d%25%2B", "%3Cx%3E", "Run"));
    EXPECT_NE(run.page.find(
                  ClosingForm("127.0.0.1", daemon.PortText(), "a&quot;b c&amp;d%+", "&lt;x&gt;")),
              std::string::npos)
        << run.page;
    EXPECT_EQ(daemon.Blocks(),
              (std::vector<std::string>{Block("Run", "<x>"), Block("See", "a\"b c&d%+")}));
}

TEST_F(NxViewCgi, BodyEndsAfterExactly127Characters) {
    FakeDaemon daemon(kTitle + "\r\nNetwork(s) -\r\n" + kColumnHeader);
    std::string body =
        "Button=View&ParmIP=127.0.0.1&ParmPort=" + daemon.PortText() + "&ParmViewPass=v&Pad=";
    // Fills the body so that "&ParmRunPass=" ends at character 126. With a five-digit port the
    // fields before the padding take 63 characters, which gives 127 - 63 - 13 - 1 = 50.
    body += std::string(kMaxRequestBody - body.size() - std::strlen("&ParmRunPass=") - 1, 'x');
    body += "&ParmRunPass=rest";  // its first character is the 127th
    const CgiRun run = Post(dir_, body);
    // The value must be exactly "r": a limit one lower would leave it empty, and one higher would
    // give "re".
    EXPECT_NE(run.page.find("name=\"ParmRunPass\" value=\"r\">"), std::string::npos) << run.page;
}

TEST_F(NxViewCgi, ValueWithARawDoubleQuoteIsEscapedInItsHiddenField) {
    FakeDaemon daemon(kTitle + "\r\nNetwork(s) -\r\n" + kColumnHeader);
    // The quotes are sent unencoded here. Left unescaped in the page, the first one would end the
    // value attribute and the rest would be read as markup.
    const CgiRun run = Post(dir_, Form("127.0.0.1", daemon.PortText(), "say\"hi\"", "r"));
    EXPECT_NE(
        run.page.find("<input type=\"hidden\" name=\"ParmViewPass\" value=\"say&quot;hi&quot;\">"),
        std::string::npos)
        << run.page;
}

TEST_F(NxViewCgi, PlantedTemporaryFileIsNeitherWrittenThroughNorRemoved) {
    TempDir elsewhere;
    elsewhere.Write("target", "keep");
    FakeDaemon daemon(kTitle + "\r\nNetwork(s) -\r\n" + kColumnHeader);
    std::string planted;
    // The name depends on the process id, so the link can only be made in beforeStart, while the
    // program is still held at the gate.
    const CgiRun run =
        Post(dir_, Form("127.0.0.1", daemon.PortText(), "v", "r"), {.beforeStart = [&](pid_t pid) {
                 planted = dir_.File("Nodulex-" + std::to_string(pid) + ".Tmp");
                 EXPECT_EQ(symlink(elsewhere.File("target").c_str(), planted.c_str()), 0);
             }});
    // A name that is already taken ends the request: the program neither follows the link nor
    // picks another name.
    EXPECT_EQ(run.page, ErrorPage("Error receive."));
    std::ifstream target(elsewhere.File("target"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "keep");
    struct stat status {};
    // lstat looks at the link itself. stat would follow it and report the target, which exists in
    // any case.
    EXPECT_EQ(lstat(planted.c_str(), &status), 0);
    unlink(planted.c_str());  // so that the fixture's check sees a clean directory
}

TEST_F(NxViewCgi, EndlessResultEndsInAReceiveErrorAtTheSizeLimit) {
    // 16 MiB of rows: far more than any host table gives, as a daemon that never stops would.
    std::atomic<bool> hungUp{false};
    // The stream runs without pauses, so it is the size and not the time that ends it. hungUp is
    // declared before the daemon because the daemon's thread writes to it until the destructor has
    // joined that thread.
    FakeDaemon daemon(StreamRows(32768, std::chrono::milliseconds(0), hungUp), 1);
    const CgiRun run = Post(dir_, Form("127.0.0.1", daemon.PortText(), "v", "r"));
    // The whole page, so its size too; only its start is shown when it is not.
    EXPECT_TRUE(run.page == ErrorPage("Error receive.")) << run.page.substr(0, 4096);
    // The daemon notices the close only at its next check or send, a little after the page is
    // complete, hence the wait.
    EXPECT_TRUE(Eventually(hungUp)) << "the gateway read the whole stream";
}

TEST_F(NxViewCgi, ResultWithMoreRowsThanTheHostTableHoldsIsAReceiveError) {
    const std::string row = Row("10.77.0.10", "0000-0c4d-000a", "", "pc010");
    std::string full = kEmptyResult;
    // Fills the table to its last row. This result must be shown in full, and the same result with
    // one more row must be refused as a whole and not cut to the limit.
    for (int i = 0; i < kMaxHostRows; ++i) {
        full += row;
    }
    FakeDaemon whole(full);
    // The title row is the one added to kMaxHostRows.
    EXPECT_EQ(TableRows(Post(dir_, Form("127.0.0.1", whole.PortText(), "v", "r")).page),
              1u + kMaxHostRows);
    FakeDaemon oneMore(full + row);
    const std::string page = Post(dir_, Form("127.0.0.1", oneMore.PortText(), "v", "r")).page;
    EXPECT_TRUE(page == ErrorPage("Error receive.")) << page.substr(0, 4096);
}

TEST_F(NxViewCgi, SlowDaemonIsCutOffAtTheConversationLimit) {
    // One chunk a second, each within the wait for data, and 40 of them: the whole stream would
    // take longer than a request may.
    std::atomic<bool> hungUp{false};
    // The pause comes before every chunk but the first, so 40 chunks and the last one take 40
    // seconds. Each arrival would satisfy a limit on a single wait, so only a limit on the whole
    // conversation can end this.
    FakeDaemon daemon(StreamRows(40, std::chrono::milliseconds(1000), hungUp), 1);
    const CgiRun run = Post(dir_, Form("127.0.0.1", daemon.PortText(), "v", "r"));
    // Rows had already arrived by then, yet none is shown: the page holds the message alone.
    EXPECT_TRUE(run.page == ErrorPage("Error receive.")) << run.page.substr(0, 4096);
    EXPECT_TRUE(Eventually(hungUp)) << "the gateway waited for the whole stream";
}

TEST_F(NxViewCgi, PasswordWithAControlCharacterIsRefusedBeforeAnyConnection) {
    FakeDaemon daemon(kEmptyResult, 16);  // enough for every case's "Run" and "See"
    constexpr char kViewControl[] = "ParmViewPass parameter holds a control character.";
    constexpr char kRunControl[] = "ParmRunPass parameter holds a control character.";
    struct Case {
        std::string view, run, message;
    };
    // Encoded and raw characters are refused alike. A raw line feed is not among the cases because
    // it would end the body instead, as FieldChecksStopAtTheFirstMissingField shows.
    const Case cases[] = {
        // What would reach whatever listens at the address as a line of its own protocol.
        {"a%0D%0AQUIT", "r", kViewControl},
        {"v", "%0AHELO", kRunControl},
        {"%09", "r", kViewControl},
        {"v", "x%7F", kRunControl},
        {"%1B", "r", kViewControl},
        {"v%00", "r", kViewControl},
        // Raw, as no browser sends them.
        {"a\rb", "r", kViewControl},
        {"v", "a\tb", kRunControl},
    };
    for (const Case& c : cases) {
        // The button is "Run" because such a request would send both passwords; a View request
        // would send only the VIEW password.
        EXPECT_EQ(Post(dir_, Form("127.0.0.1", daemon.PortText(), c.view, c.run, "Run")).page,
                  ErrorPage(c.message))
            << c.view << " " << c.run;
    }
    // Checked after the last case, so it covers them all: neither a good password beside a bad one
    // nor a "Run" before the "See" has been sent.
    EXPECT_EQ(daemon.Blocks(), std::vector<std::string>{});
}

TEST_F(NxViewCgi, SignalDuringAFetchRemovesTheOwnerOnlyTemporaryFile) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) {
        std::atomic<bool> hungUp{false};
        // A chunk a second keeps the fetch going long enough for the signal to arrive in the
        // middle of it.
        FakeDaemon daemon(StreamRows(40, std::chrono::milliseconds(1000), hungUp), 1);
        std::thread killer;
        mode_t mode = 0;
        const CgiRun run = Post(
            dir_, Form("127.0.0.1", daemon.PortText(), "v", "r"), {.beforeStart = [&](pid_t pid) {
                // `pid` is copied because the callback returns while the thread is still running.
                // The other captures refer to variables that live until the join below.
                killer = std::thread([&, pid] {
                    const std::string file = dir_.File("Nodulex-" + std::to_string(pid) + ".Tmp");
                    struct stat status {};
                    // Waits up to 10 seconds for the temporary file, so that the signal meets a
                    // fetch in progress. If the file never appears, status stays zeroed, the mode
                    // check fails, and the signal is still sent so that the run comes to an end.
                    for (int i = 0; i < 1000 && stat(file.c_str(), &status) != 0; ++i) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    // Taken before the kill, since the file is expected to be gone after it.
                    mode = status.st_mode & 07777;
                    kill(pid, signal);
                });
            }});
        // The join comes before `mode` is read, as the thread writes it without a lock.
        killer.join();
        EXPECT_EQ(mode, 0600u) << strsignal(signal);
        // The program must end by the signal itself. Removing the file and then exiting normally
        // would leave run.signal at 0.
        EXPECT_EQ(run.signal, signal) << strsignal(signal);
        // TearDown would find a leftover too, but only after the loop and without the name of the
        // signal.
        EXPECT_EQ(dir_.Named("Nodulex-"), std::vector<std::string>{}) << strsignal(signal);
    }
}

TEST_F(NxViewCgi, AllowListNamesTheDaemonsThatMayBeReached) {
    FakeDaemon daemon(kEmptyResult, 32);  // enough for every case's "Run" and "See"
    const std::string port = daemon.PortText();
    const std::string otherPort = std::to_string(daemon.port() + 1);
    struct Case {
        // No file and an empty file are opposites: without a list every address is allowed, with
        // an empty one none is.
        std::optional<std::string> list;  // std::nullopt: no file
        std::string address;
        bool reached;
    };
    // The accepted forms are a colon or a blank before the port, blanks around the entry, a
    // comment after it, a CR before the line feed and a last line without one. 127.1 is the old
    // short form of 127.0.0.1.
    const Case cases[] = {
        {std::nullopt, "127.0.0.1", true},
        {"127.0.0.1:" + port + "\n", "127.0.0.1", true},
        {"# the local daemon\n\n  127.0.0.1 " + port + "  # view port\r\n", "127.0.0.1", true},
        {"10.0.0.1:7651\n127.0.0.1:" + port, "127.0.0.1", true},
        // The address the form's text resolves to is matched, not the text.
        {"127.0.0.1:" + port + "\n", "127.1", true},
        {"127.0.0.2:" + port + "\n", "127.0.0.1", false},
        {"127.0.0.1:" + otherPort + "\n", "127.0.0.1", false},
        {"# 127.0.0.1:" + port + "\n", "127.0.0.1", false},
        {"", "127.0.0.1", false},
        // A list that does not parse allows nothing, its good lines included.
        {"127.0.0.1:" + port + "\nlocalhost:" + port + "\n", "127.0.0.1", false},
        {"127.0.0.1:" + port + "\n127.0.0.1\n", "127.0.0.1", false},
        {"127.0.0.1:" + port + " extra\n", "127.0.0.1", false},
        {"127.0.0.1:" + port + "\n127.0.0.1:65536\n", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        // Removes the previous case's list, so that a case without a file really has none. On the
        // first pass there is nothing to remove, and the result is ignored.
        unlink(dir_.File("NX_View.allow").c_str());
        if (c.list) {
            dir_.Write("NX_View.allow", *c.list);
        }
        // All cases share one daemon, so each compares the count of blocks with the count before
        // it.
        const std::size_t before = daemon.Blocks().size();
        const CgiRun run = Post(dir_, Form(c.address, port, "v", "r", "Run"));
        const std::string label = c.list.value_or("(no file)") + " / " + c.address;
        if (c.reached) {
            EXPECT_NE(run.page.find("</table>\n"), std::string::npos) << label << run.page;
            // One block for "Run" and one for "See". The daemon records a block before it answers,
            // so both are there once the page is complete and no wait is needed.
            EXPECT_EQ(daemon.Blocks().size(), before + 2) << label;
        } else {
            // The message is the one for a name that does not resolve, so the page does not tell
            // that a list refused the address.
            EXPECT_EQ(run.page, ErrorPage("Invalid IP address.")) << label;
            EXPECT_EQ(daemon.Blocks().size(), before) << label;
        }
    }
    // A list that cannot be read allows nothing either.
    unlink(dir_.File("NX_View.allow").c_str());
    // Opening this link fails with the same error as a file that is not there, but the name
    // exists. It must be refused, unlike the case without a file.
    ASSERT_EQ(symlink("missing", dir_.File("NX_View.allow").c_str()), 0);
    EXPECT_EQ(Post(dir_, Form("127.0.0.1", port, "v", "r")).page, ErrorPage("Invalid IP address."));
    unlink(dir_.File("NX_View.allow").c_str());
    // A directory can be opened for reading on Linux, and only the read fails. That failure must
    // not pass for an absent list.
    ASSERT_EQ(mkdir(dir_.File("NX_View.allow").c_str(), 0755), 0);
    EXPECT_EQ(Post(dir_, Form("127.0.0.1", port, "v", "r")).page, ErrorPage("Invalid IP address."));
    rmdir(dir_.File("NX_View.allow").c_str());
}

}  // namespace
}  // namespace nodulex
