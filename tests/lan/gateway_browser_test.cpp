// The web gateway end to end: nodulexd scanning the test LAN, lighttpd serving the start page and
// NX_View.cgi, and headless Chromium filling the form, all inside the scanner's namespace.
// Needs root (network namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/manufacturer_list.h"
#include "lan/browser_session.h"
#include "lan/lan_fixture.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

// Passwords that only match when the gateway decodes the browser's form encoding.
constexpr char kRunPassword[] = "run it&now";
constexpr char kSeePassword[] = "see 100%+";
constexpr int kDriverSeconds = 240;  // bound on the whole browser session

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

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

// Runs the browser session in `ns` and reads what it printed.
Session Drive(const std::string& ns, const std::string& screenshot) {
    const DriverRun run =
        RunBrowserDriver(ns, "drive.mjs",
                         {"--url", WebAddress("/"), "--address", "127.0.0.1", "--port",
                          std::to_string(kTestViewPort), "--view-pass", kSeePassword, "--run-pass",
                          kRunPassword, "--screenshot", screenshot},
                         kDriverSeconds);
    Session session;
    session.output = run.output;
    session.status = run.status;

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
