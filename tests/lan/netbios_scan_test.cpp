// nodulexd naming the hosts of the test LAN through Samba nmbd peers: the requester's server
// lists, the UDP name query and the reports' NetBIOS column, cross-checked with nbtscan.
// Needs root (network namespaces); skipped otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/result_file.h"
#include "common/wire.h"
#include "lan/lan_fixture.h"
#include "lan/lan_suite.h"

namespace nodulex::lan {
namespace {

using namespace std::chrono_literals;

constexpr char kSeparatorLine[] =
    "------------    ------------                    ------------\r\n";
constexpr char kHeader[] = "IP address       MAC address   NetBIOS name     Host name\r\n";
constexpr uint16_t kSmbPort = 445;

class NetbiosScanTest : public LanSuite<NetbiosScanTest> {
  public:
    static TestLan* MakeLan() { return new TestLan("nxn" + std::to_string(getpid()), 12, true); }

  protected:
    void SetUp() override {
        LanSuite::SetUp();
        if (NotReady()) {
            return;
        }
        ASSERT_EQ(lan_->netbiosPeers().size(), 5u);
    }

    // The scanner's own subnet, whole, with the NetBIOS phase on.
    static ScanSettings NetbiosSettings() {
        ScanSettings s;
        s.NumIPaddr = 1;
        s.AddrInfoIP[0].address = inet_addr(lan_->Env("SCAN_IP").c_str());
        s.AutoLog = 1;
        s.CreateHTML = 1;
        s.NBactive = 1;
        return s;
    }

    // Runs the daemon for two scans, the second asked for by "Run"; the per-scan log of the
    // second (whose rows must be those of the first), and the HTML report. `whileRunning` is
    // called before the daemon is ended.
    static std::string ScanTwice(const ScanSettings& settings, std::string* html = nullptr,
                                 const std::function<void()>& whileRunning = {}) {
        WorkDir dir;
        PrepareDaemonDir(dir, settings);
        const std::string ns = lan_->Env("SCAN_NS");
        DaemonProcess daemon(ns, dir.path());
        EXPECT_TRUE(daemon.WaitFor("Scan ended\n", 1, 90s)) << daemon.Output();
        const std::string first = Request(ns, kTestViewPort, kCommandSee, "see");
        EXPECT_EQ(Request(ns, kTestViewPort, kCommandRun, "run"), "");
        EXPECT_TRUE(daemon.WaitFor("Scan ended\n", 2, 90s)) << daemon.Output();
        const std::string second = Request(ns, kTestViewPort, kCommandSee, "see");
        EXPECT_FALSE(Body(first).empty()) << first;
        EXPECT_EQ(NetworkLine(second), NetworkLine(first));
        EXPECT_EQ(Body(second), Body(first)) << "the second scan found otherwise";
        if (html != nullptr) {
            *html = dir.Read("Nodulex.htm");
        }
        if (whileRunning) {
            whileRunning();
        }
        return second;
    }

    // The page the web gateway prints for "View", run as its web server would run it, in the
    // scanner's namespace.
    static std::string GatewayPage() {
        WorkDir dir;
        PrepareDaemonDir(dir, ScanSettings{});  // for its oui.lst
        const std::string body = "ParmIP=127.0.0.1&ParmPort=" + std::to_string(kTestViewPort) +
                                 "&ParmViewPass=see&ParmRunPass=run&Button=View";
        dir.Write("form", body);
        const std::string command =
            "cd '" + dir.path() + "' && ip netns exec " + lan_->Env("SCAN_NS") +
            " env -i REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded"
            " CONTENT_LENGTH=" +
            std::to_string(body.size()) + " " + BinDir() + "/NX_View.cgi <form";
        return TestLan::ShellOutput(command);
    }

    // The rows of subnet A in address order, each with the NetBIOS name of the peers in
    // `named` workgroups, or of the peers named outright.
    static std::string ExpectedRows(const std::set<std::string>& namedWorkgroups,
                                    const std::set<std::string>& namedPeers = {}) {
        std::map<std::string, std::string> names;
        for (const NetbiosPeer& p : lan_->netbiosPeers()) {
            if (namedWorkgroups.count(p.workgroup) != 0 || namedPeers.count(p.name) != 0) {
                names[p.ip] = p.name;
            }
        }
        std::vector<LanHost> hosts;
        for (const LanHost& h : lan_->hosts()) {
            if (h.subnet == "A") {
                hosts.push_back(h);
            }
        }
        std::sort(hosts.begin(), hosts.end(), [](const LanHost& a, const LanHost& b) {
            return ntohl(inet_addr(a.ip.c_str())) < ntohl(inet_addr(b.ip.c_str()));
        });
        std::string rows = ReportLine("127.0.0.1", "", "", "localhost");
        rows += ReportLine(lan_->Env("SCAN_IP"), MacText(lan_->Env("SCAN_MAC")), "",
                           lan_->Env("SCAN_NAME"));
        rows += kSeparatorLine;
        for (const LanHost& h : hosts) {
            rows += ReportLine(h.ip, MacText(h.mac), names[h.ip], h.name);
        }
        return rows;
    }

    static std::string Body(const std::string& report) {
        const auto at = report.find(kHeader);
        return at == std::string::npos ? std::string() : report.substr(at + strlen(kHeader));
    }

    static std::string NetworkLine(const std::string& report) {
        const auto start = report.find("\r\n") + 2;
        return report.substr(start, report.find("\r\n", start) - start);
    }

    // What nbtscan, run from the scanner, calls each host of subnet A.
    static std::map<std::string, std::string> NbtscanNames() {
        const std::string command = "ip netns exec " + lan_->Env("SCAN_NS") + " nbtscan -q " +
                                    lan_->Env("SUBNET_A") + " 2>/dev/null";
        std::map<std::string, std::string> names;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return names;
        }
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::istringstream fields(line);
            std::string ip;
            std::string name;
            if (fields >> ip >> name && inet_addr(ip.c_str()) != INADDR_NONE) {
                names[ip] = name;
            }
        }
        pclose(pipe);
        return names;
    }

    // The NetBIOS column of each host row, by address, as the viewer and the gateway read it
    // (text-report columns 31..46).
    static std::map<std::string, std::string> ReportedNames(const std::string& report) {
        std::map<std::string, std::string> names;
        std::istringstream lines(Body(report));
        for (std::string line; std::getline(lines, line);) {
            line.erase(line.find_last_not_of('\r') + 1);
            ResultRow row = ParseResultRow(line);
            row.ip.erase(row.ip.find_last_not_of(' ') + 1);
            row.netbiosName.erase(row.netbiosName.find_last_not_of(' ') + 1);
            if (!row.netbiosName.empty()) {
                names[row.ip] = row.netbiosName;
            }
        }
        return names;
    }

    // The gateway page's row of `ip`; empty when there is none.
    static std::string PageRow(const std::string& page, const std::string& ip) {
        std::istringstream lines(page);
        for (std::string line; std::getline(lines, line);) {
            const std::string start = "<tr><td>" + ip;
            if (line.rfind(start, 0) == 0 && line.size() > start.size() &&
                (line[start.size()] == ' ' || line[start.size()] == '<')) {
                return line;
            }
        }
        return {};
    }

    // Whether `row` has a cell holding `text` (followed by the report's padding).
    static bool HasCell(const std::string& row, const std::string& text) {
        const std::string start = "<td>" + text;
        for (auto at = row.find(start); at != std::string::npos; at = row.find(start, at + 1)) {
            const auto end = row.find_first_not_of(' ', at + start.size());
            if (end != std::string::npos && row.compare(end, 5, "</td>") == 0) {
                return true;
            }
        }
        return false;
    }

    static const NetbiosPeer& Peer(const std::string& name) {
        const auto& peers = lan_->netbiosPeers();
        return *std::find_if(peers.begin(), peers.end(),
                             [&](const NetbiosPeer& p) { return p.name == name; });
    }
};

TEST_F(NetbiosScanTest, ServersOfTheLogonDomainAreNamedInEveryReport) {
    std::string html;
    std::string page;
    const std::string report = ScanTwice(NetbiosSettings(), &html, [&] { page = GatewayPage(); });
    EXPECT_EQ(NetworkLine(report),
              "Network(s) - 10.77.0.0     Domain - SALES     Computer - SCANNER");
    EXPECT_TRUE(HasNetbiosColumn(NetworkLine(report)));
    EXPECT_EQ(Body(report), ExpectedRows({"SALES"}));

    // The names, as the viewer reads them, agree with what an independent tool learns from the
    // peers themselves.
    const auto reported = ReportedNames(report);
    const auto nbtscan = NbtscanNames();
    for (const NetbiosPeer& p : lan_->netbiosPeers()) {
        if (p.workgroup == "SALES") {
            EXPECT_EQ(reported.count(p.ip) ? reported.at(p.ip) : "", p.name);
            EXPECT_EQ(nbtscan.count(p.ip) ? nbtscan.at(p.ip) : "", p.name) << p.ip;
        }
    }

    // The HTML report has its NetBIOS column: five cells in every row, the name after the host
    // name.
    EXPECT_NE(html.find("<tr><td>IP address</td><td>MAC address</td><td>Host name</td><td>"
                        "NetBIOS name</td><td>Manufacturer</td></tr>\r\n"),
              std::string::npos);
    std::istringstream rows(html);
    int tableRows = 0;
    for (std::string line; std::getline(rows, line);) {
        if (line.rfind("<tr>", 0) == 0) {
            ++tableRows;
            std::size_t cells = 0;
            for (auto at = line.find("<td>"); at != std::string::npos;
                 at = line.find("<td>", at + 1)) {
                ++cells;
            }
            EXPECT_EQ(cells, 5u) << line;
        }
    }
    const std::string body = Body(report);
    EXPECT_EQ(tableRows, 1 + std::count(body.begin(), body.end(), '\n'));
    const NetbiosPeer& srv1 = Peer("SALESSRV1");
    EXPECT_NE(html.find("<tr><td>" + srv1.ip + "</td>"), std::string::npos);
    EXPECT_NE(html.find("</td><td>SALESSRV1</td><td>"), std::string::npos);

    // The gateway's page shows the column and the names too (with the report's padding).
    EXPECT_NE(page.find("<td>Host name</td><td>NetBIOS name</td><td>Manufacturer</td>"),
              std::string::npos)
        << page;
    for (const NetbiosPeer& p : lan_->netbiosPeers()) {
        EXPECT_EQ(HasCell(PageRow(page, p.ip), p.name), p.workgroup == "SALES") << p.name;
    }
}

TEST_F(NetbiosScanTest, OtherDomainsAndSessionClientsAreNamedToo) {
    // CLIENT1, of a workgroup nobody lists, holds a connection to the scanner's SMB port.
    const NetbiosPeer& client = Peer("CLIENT1");
    sockaddr_in smb{};
    smb.sin_family = AF_INET;
    smb.sin_port = htons(kSmbPort);
    smb.sin_addr.s_addr = inet_addr(lan_->Env("SCAN_IP").c_str());
    const auto* address = reinterpret_cast<const sockaddr*>(&smb);
    int listener = -1;
    int session = -1;
    ASSERT_TRUE(InNamespace(lan_->Env("SCAN_NS"), [&] {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(listener, address, sizeof smb), 0);
        EXPECT_EQ(listen(listener, 2), 0);
    }));
    ASSERT_TRUE(InNamespace(client.ns, [&] {
        session = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(session, address, sizeof smb), 0);
    }));
    // A host without a name service holds one too: asked beside CLIENT1, it names nobody.
    const auto mute = std::find_if(lan_->hosts().begin(), lan_->hosts().end(), [](const auto& h) {
        const auto& peers = lan_->netbiosPeers();
        return h.subnet == "A" && std::none_of(peers.begin(), peers.end(),
                                               [&](const NetbiosPeer& p) { return p.ip == h.ip; });
    });
    ASSERT_NE(mute, lan_->hosts().end());
    int muteSession = -1;
    ASSERT_TRUE(InNamespace(mute->ns, [&] {
        muteSession = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(muteSession, address, sizeof smb), 0);
    }));

    ScanSettings settings = NetbiosSettings();
    settings.useOthD = 1;  // the scanner's smb.conf names "SALES DEV" as other domains
    const std::string report = ScanTwice(settings);
    close(session);
    close(muteSession);
    close(listener);
    EXPECT_EQ(Body(report), ExpectedRows({"SALES", "DEV"}, {"CLIENT1"}));
    const auto nbtscan = NbtscanNames();
    EXPECT_EQ(nbtscan.count(Peer("DEVSRV1").ip) ? nbtscan.at(Peer("DEVSRV1").ip) : "", "DEVSRV1");
    EXPECT_EQ(nbtscan.count(client.ip) ? nbtscan.at(client.ip) : "", "CLIENT1");
}

TEST_F(NetbiosScanTest, NoFlaggedInterfaceOrNoSmbConfigurationNamesNobody) {
    // The adapters are chosen explicitly, and the one chosen is not this machine's.
    ScanSettings settings = NetbiosSettings();
    settings.NBinterface = 1;
    settings.NBnumInt[3] = 1;
    const std::string unflagged = ScanTwice(settings);
    EXPECT_EQ(NetworkLine(unflagged),
              "Network(s) - 10.77.0.0     Domain - SALES     Computer - SCANNER");
    EXPECT_EQ(Body(unflagged), ExpectedRows({}));

    // Chosen explicitly and this machine's: named as with the choice by interface number.
    settings.NBnumInt[0] = 1;
    EXPECT_EQ(Body(ScanTwice(settings)), ExpectedRows({"SALES"}));

    // Without smb.conf there is no requester at all.
    const std::string conf = "/etc/netns/" + lan_->Env("SCAN_NS") + "/samba/smb.conf";
    ASSERT_EQ(std::rename(conf.c_str(), (conf + ".away").c_str()), 0);
    const std::string none = ScanTwice(NetbiosSettings());
    std::rename((conf + ".away").c_str(), conf.c_str());
    EXPECT_EQ(NetworkLine(none), "Network(s) - 10.77.0.0");
    EXPECT_EQ(Body(none), ExpectedRows({}));
}

}  // namespace
}  // namespace nodulex::lan
