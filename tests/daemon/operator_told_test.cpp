// What the scan tells the operator on standard error when it cannot write a file or open a
// socket, on fake platform parts; and the view port's share of the descriptor limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/descriptor_limit.h"
#include "daemon/scan_completion.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"

namespace nodulex {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// An address table whose interfaces cannot be looked up for want of descriptors.
struct TableOutOfDescriptors : fakes::FakeAddressTable {
    std::optional<int> KernelIndex(int16_t) override {
        errno = EMFILE;
        return std::nullopt;
    }
};

class OperatorToldTest : public fakes::ScanFixture {
  protected:
    // Runs `scans` scans and returns what they wrote on standard error.
    std::vector<std::string> ScansTell(DaemonState& state, int scans) {
        testing::internal::CaptureStderr();
        for (int i = 0; i < scans; ++i) {
            RunScan(state);
        }
        return Lines(testing::internal::GetCapturedStderr());
    }
};

// Each result file that cannot be written is told once per scan, with the reason; the scan
// goes on with the others, and a file that is written is not mentioned.
TEST_F(OperatorToldTest, EveryUnwrittenFileIsToldOncePerScanWithItsReason) {
    ScanSettings& s = state_->settings;
    s.AutoLog = 1;
    s.CommonLog = 1;
    s.CreateHTML = 1;
    s.AutoSave = 1;
    std::snprintf(s.HTMLpath, sizeof s.HTMLpath, "no-such-folder/Nodulex.htm");
    ASSERT_EQ(mkdir(kCommonLog, 0755), 0);  // a folder where the common log should be
    const std::vector<std::string> once = {
        "nodulexd: could not write Nodulex.Log: Is a directory",
        "nodulexd: could not write no-such-folder/Nodulex.htm: No such file or directory",
    };
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(ScansTell(*state_, 2), twice);
    EXPECT_NE(Slurp("Nodulex.txt").find("Network(s) -"), std::string::npos);

    // NODULEX.INI, rewritten when a configuration that waited for the scan is applied.
    ASSERT_EQ(mkdir(kMainProfile, 0755), 0);
    state_->flags.settingsPending = 1;
    const auto told = ScansTell(*state_, 1);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told.back(), "nodulexd: could not write NODULEX.INI: Is a directory");
    EXPECT_EQ(state_->flags.settingsBusy, 0);
}

// A socket that cannot be opened for want of descriptors is told once per scan, however many
// ping ranges or interfaces miss it; one that is not allowed (no CAP_NET_RAW) is not told.
TEST_F(OperatorToldTest, SocketsMissingForWantOfDescriptorsAreToldOncePerScan) {
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.2"));
    ASSERT_TRUE(AddPingRangeForTest("10.79.0.1", "10.79.0.2"));
    fake_.icmp.openable = false;
    EXPECT_EQ(ScansTell(*state_, 1), std::vector<std::string>{});

    fake_.icmp.openError = EMFILE;
    const std::string ping =
        "nodulexd: could not open an ICMP socket for the ping sweep: Too many open files";
    EXPECT_EQ(ScansTell(*state_, 2), (std::vector<std::string>{ping, ping}));

    TableOutOfDescriptors addresses;
    addresses.entries = fake_.addresses.entries;
    Platform platform{addresses,    fake_.neighbours, fake_.icmp, fake_.resolver,
                      fake_.script, fake_.netbios,    fake_.arp,  fake_.clock};
    DaemonState state(platform);
    state.settings = state_->settings;
    state.requested.NumIPaddr = 1;
    state.requested.AddrInfoIP[0].address = fakes::Ip("10.77.0.2");
    const std::string arp =
        "nodulexd: could not open the interface table for the ARP sweep: "
        "Too many open files";
    EXPECT_EQ(ScansTell(state, 2), (std::vector<std::string>{arp, arp}));

    // Without the kernel's notifications the ARP sweep still runs, each address waiting its
    // whole ArpTO; a socket missing for want of descriptors is told, a refused one is not.
    fake_.icmp.openable = true;
    state_->requested.NumIPaddr = 1;
    state_->requested.AddrInfoIP[0].address = fakes::Ip("10.77.0.2");
    state_->requested.NumIPinterval[0] = 1;
    state_->requested.HostInterval[0].start[0] = 10;
    state_->requested.HostInterval[0].stop[0] = 10;
    fake_.neighbours.hosts[fakes::Ip("10.77.0.10")] = {0x00, 0x00, 0x0c, 0x11, 0x22, 0x33};
    fake_.neighbours.notices = false;
    EXPECT_EQ(ScansTell(*state_, 1), std::vector<std::string>{});
    fake_.neighbours.listenError = EMFILE;
    const std::string notices =
        "nodulexd: could not open a neighbour notification socket for the ARP sweep: "
        "Too many open files";
    EXPECT_EQ(ScansTell(*state_, 2), (std::vector<std::string>{notices, notices}));
    EXPECT_EQ(state_->scan.hostTable.Row(3).ip, std::string("10.77.0.10"));

    // The same for the capture of the ARP answers.
    fake_.neighbours.notices = true;
    fake_.arp.openable = false;
    EXPECT_EQ(ScansTell(*state_, 1), std::vector<std::string>{});
    fake_.arp.openError = EMFILE;
    const std::string capture =
        "nodulexd: could not open a packet socket for the ARP sweep's answers: "
        "Too many open files";
    EXPECT_EQ(ScansTell(*state_, 2), (std::vector<std::string>{capture, capture}));
    EXPECT_EQ(state_->scan.hostTable.Row(3).ip, std::string("10.77.0.10"));
}

TEST(ViewConnectionCapTest, LeavesTheScanItsReserveAndServesAtLeastOne) {
    const int perConnection = kDescriptorsPerViewConnection;
    const int fixed = kScanDescriptorReserve + kOtherPortDescriptors;
    struct Case {
        rlim_t limit;
        int openAtStart;
        int cap;
    };
    const Case cases[] = {
        {1024, 10, kMaxViewConnections},  // the usual soft limit is enough
        {RLIM_INFINITY, 10, kMaxViewConnections},
        {1048576, 10, kMaxViewConnections},
        {static_cast<rlim_t>(fixed + 10 + 100 * perConnection), 10, 100},
        {static_cast<rlim_t>(fixed + 10 + 100 * perConnection + 1), 10, 100},
        {static_cast<rlim_t>(fixed + 10 + perConnection - 1), 10, 1},
        {64, 10, 1},
        {0, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ViewConnectionCap(c.limit, c.openAtStart), c.cap) << c.limit;
    }
}

TEST(CountOpenDescriptorsTest, CountsTheProcesssOpenDescriptors) {
    const int before = CountOpenDescriptors();
    ASSERT_GT(before, 2);
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CountOpenDescriptors(), before + 1);
    close(fd);
    EXPECT_EQ(CountOpenDescriptors(), before);
}

}  // namespace
}  // namespace nodulex
