// The web gateway end to end: nodulexd scanning the test LAN, lighttpd serving the start page and
// NX_View.cgi, and headless Chromium filling the form, all inside the scanner's namespace.
// Needs root (network namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/manufacturer_list.h"
#include "lan/lan_fixture.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kWebPort = 18080;  // inside the scanner's namespace, so no clash with anyone
// Passwords that only match when the gateway decodes the browser's form encoding.
constexpr char kRunPassword[] = "run it&now";
constexpr char kSeePassword[] = "see 100%+";
constexpr int kDriverSeconds = 240;  // bound on the whole browser session

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// lighttpd serving the gateway from `workDir`, started in `ns`; ended by its process id.
class WebServer {
  public:
    WebServer(const std::string& ns, const std::string& workDir) {
        const std::string script = SourceDir() + "/tools/serve-gateway.sh";
        const std::string port = std::to_string(kWebPort);
        const std::string bin = BinDir();
        const std::string log = workDir + "/serve.log";
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(fd, STDERR_FILENO);
            execlp("ip", "ip", "netns", "exec", ns.c_str(), "bash", script.c_str(), port.c_str(),
                   "127.0.0.1", workDir.c_str(), "--bin", bin.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~WebServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Waits until the server accepts connections inside `ns`.
    bool WaitReady(const std::string& ns, std::chrono::seconds timeout) {
        bool ready = false;
        InNamespace(ns, [&] {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            while (!ready && std::chrono::steady_clock::now() < deadline) {
                const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(kWebPort);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ready = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                close(fd);
                if (!ready) {
                    std::this_thread::sleep_for(100ms);
                }
            }
        });
        return ready;
    }

  private:
    pid_t pid_ = -1;
};

// One page as the driver saw it.
struct ShownPage {
    std::string title, network, text;
    std::string cacheControl;  // the response's Cache-Control header
    std::vector<std::vector<std::string>> rows;
    bool hasForm = false;
};

struct Session {
    std::string start;
    std::map<std::string, ShownPage> pages;
    std::string output;
    int status = -1;
};

std::vector<std::string> SplitTabs(const std::string& text) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(text);
    while (std::getline(in, cell, '\t')) {
        cells.push_back(cell);
    }
    if (!text.empty() && text.back() == '\t') {
        cells.emplace_back();
    }
    return cells;
}

// Runs the browser session in `ns` and reads what it printed.
Session Drive(const std::string& ns, const std::string& screenshot) {
    const std::string command =
        "timeout " + std::to_string(kDriverSeconds) + " ip netns exec " + ns + " node " +
        Quote(SourceDir() + "/tests/gateway/browser/drive.mjs") + " --url " +
        Quote("http://127.0.0.1:" + std::to_string(kWebPort) + "/") +
        " --address 127.0.0.1 --port " + std::to_string(kTestViewPort) + " --view-pass " +
        Quote(kSeePassword) + " --run-pass " + Quote(kRunPassword) + " --screenshot " +
        Quote(screenshot) + " 2>&1";
    Session session;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return session;
    }
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        session.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    session.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    std::istringstream lines(session.output);
    ShownPage* page = nullptr;
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "start") {
            session.start = value;
        } else if (key == "page") {
            page = &session.pages[value];
        } else if (page != nullptr && key == "title") {
            page->title = value;
        } else if (page != nullptr && key == "network") {
            page->network = value;
        } else if (page != nullptr && key == "cache") {
            page->cacheControl = value;
        } else if (page != nullptr && key == "row") {
            page->rows.push_back(SplitTabs(value));
        } else if (page != nullptr && key == "form") {
            page->hasForm = value == "yes";
        } else if (page != nullptr && key == "text") {
            page->text = value;
        }
    }
    return session;
}

class GatewayBrowserTest : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for network namespaces";
        }
    }
};

TEST_F(GatewayBrowserTest, BrowserShowsTheLanAndTheScanThatRunStarted) {
    const std::string playwright =
        SourceDir() + "/tests/gateway/browser/node_modules/playwright-core/package.json";
    struct stat status {};
    ASSERT_EQ(stat(playwright.c_str(), &status), 0)
        << "playwright-core is not installed: run npm ci in tests/gateway/browser";
    ASSERT_EQ(stat((BinDir() + "/NX_View.cgi").c_str(), &status), 0) << "NX_View.cgi not built";

    TestLan lan("nxg" + std::to_string(getpid()), 8);
    ASSERT_TRUE(lan.ok()) << "the test LAN did not come up";
    const std::string ns = lan.Env("SCAN_NS");

    ScanSettings settings;
    settings.NumIPaddr = 1;
    settings.AddrInfoIP[0].address = inet_addr(lan.Env("SCAN_IP").c_str());
    settings.AutoLog = 1;  // the per-scan log is what "See" sends
    WorkDir daemonDir;
    PrepareDaemonDir(daemonDir, settings,
                     std::string("put\nget\n") + kRunPassword + "\n" + kSeePassword + "\n");
    DaemonProcess daemon(ns, daemonDir.path());
    ASSERT_TRUE(daemon.WaitFor("Scan ended\n", 1, 90s)) << daemon.Output();

    WorkDir webDir;
    WebServer server(ns, webDir.path());
    ASSERT_TRUE(server.WaitReady(ns, 10s)) << webDir.Read("serve.log");

    const std::string screenshot = ArtifactDir() + "/gateway.png";
    unlink(screenshot.c_str());
    const Session session = Drive(ns, screenshot);
    ASSERT_EQ(session.status, 0) << session.output;
    EXPECT_EQ(session.start, "Nodulex");
    ASSERT_EQ(session.pages.count("view"), 1u) << session.output;
    ASSERT_EQ(session.pages.count("run"), 1u) << session.output;
    ASSERT_EQ(session.pages.count("next"), 1u) << session.output;
    const ShownPage& view = session.pages.at("view");
    const ShownPage& run = session.pages.at("run");
    const ShownPage& next = session.pages.at("next");

    // "View": the newest scan, one row per host of the scanned subnet, with makers.
    EXPECT_EQ(view.title.rfind("Nodulex 2.8.0 ", 0), 0u) << session.output;
    EXPECT_EQ(view.network, "Network(s) - 10.77.0.0");
    ASSERT_FALSE(view.rows.empty()) << session.output;
    EXPECT_EQ(view.rows[0],
              (std::vector<std::string>{"IP address", "MAC address", "Host name", "Manufacturer"}));
    ManufacturerList makers;
    LoadManufacturerList(makers, BinDir() + "/oui.lst");
    std::map<std::string, std::vector<std::string>> byAddress;
    for (const auto& cells : view.rows) {
        if (!cells.empty()) {
            byAddress[Trim(cells[0])] = cells;
        }
    }
    int seen = 0;
    for (const LanHost& host : lan.hosts()) {
        if (host.subnet != "A") {
            continue;
        }
        ++seen;
        const auto found = byAddress.find(host.ip);
        ASSERT_NE(found, byAddress.end()) << host.ip << " missing:\n" << session.output;
        const auto& cells = found->second;
        ASSERT_EQ(cells.size(), 4u) << host.ip;
        EXPECT_EQ(cells[1], MacText(host.mac));
        // The browser shows exactly the name, markup characters included; a host without a
        // name has an empty cell.
        EXPECT_EQ(cells[2], host.name.substr(0, 63)) << host.ip;
        const int slot = FindManufacturer(makers, MacText(host.mac));
        ASSERT_NE(slot, makers.count) << host.mac;
        EXPECT_EQ(Trim(cells[3]), Trim(makers.Name(slot))) << host.ip;
    }
    EXPECT_GT(seen, 0);

    // "Run" starts a scan and shows the results published before it; "View" then shows the new
    // scan once it is done, so the RUN password reached the daemon as typed.
    EXPECT_EQ(run.title, view.title);
    EXPECT_TRUE(run.hasForm);
    EXPECT_NE(next.title, view.title) << session.output;
    EXPECT_EQ(next.title.rfind("Nodulex 2.8.0 ", 0), 0u) << session.output;
    EXPECT_EQ(next.rows.size(), view.rows.size());
    EXPECT_TRUE(daemon.WaitFor("Scan ended\n", 2, 5s)) << daemon.Output();

    // Every page carries the passwords in its form, so no browser or proxy may keep one.
    for (const ShownPage* page : {&view, &run, &next}) {
        EXPECT_EQ(page->cacheControl, "no-store") << session.output;
    }

    // The requests left nothing behind in the program's directory.
    EXPECT_EQ(webDir.Glob("cgi-bin/Nodulex-*"), std::vector<std::string>{});
    ASSERT_EQ(stat(screenshot.c_str(), &status), 0) << "no screenshot";
    EXPECT_GT(status.st_size, 0);
    std::printf("screenshot: %s\n", screenshot.c_str());
}

}  // namespace
}  // namespace nodulex::lan
