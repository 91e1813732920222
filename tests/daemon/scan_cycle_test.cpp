/*
 * Runs scans against fake platform parts and checks the rows, probes, log files, settings and
 * timer state they leave behind. A test first sets what the machine and network answer through
 * fake_, then makes an interface live or adds a ping range, calls RunScan, WaitAndScan or
 * PingSweep, and reads state_ and the fakes' logs. The table holds the machine's own rows, then
 * the ARP section, then one section per ping range, with a separator ahead of a section. With two
 * own rows, the first ARP host is therefore row 3. The fakes' logs grow across scans, so a test
 * that compares them scan by scan clears them first.
 */
#include "daemon/scan_cycle.h"

#include <gtest/gtest.h>
#include <linux/neighbour.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "daemon/arp_phase.h"
#include "daemon/ping_sweep.h"
#include "daemon/scan_completion.h"
#include "daemon/scan_fixture.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;
using fakes::IcmpDatagram;
using fakes::Ip;
using fakes::kSep;

// Rows show a MAC as three groups of two bytes, so this one reads 0000-0c11-2233 and kMacB reads
// 0003-93aa-bbcc.
constexpr MacAddress kMacA = {0x00, 0x00, 0x0c, 0x11, 0x22, 0x33};
constexpr MacAddress kMacB = {0x00, 0x03, 0x93, 0xaa, 0xbb, 0xcc};

class ScanTest : public fakes::ScanFixture {};

TEST_F(ScanTest, RowsComeInSectionOrder) {
    LiveInterface({{10, 12}});
    Host("10.77.0.10", kMacA, "alpha.test");
    Host("10.77.0.12", kMacB);
    fake_.resolver.names[Ip("10.77.0.2")] = "scanner.test";
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.2"));
    fake_.icmp.answers[Ip("10.78.0.2")] = {IcmpDatagram(Ip("10.78.0.2"), 0)};
    fake_.resolver.names[Ip("10.78.0.2")] = "beta.test";

    RunScan(*state_);

    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "127.0.0.1|||",
                          "10.77.0.2|0050-5601-0203|scanner.test|",
                          kSep,
                          "10.77.0.10|0000-0c11-2233|alpha.test|",
                          "10.77.0.12|0003-93aa-bbcc||",
                          kSep,
                          "10.78.0.2||beta.test|",
                      }));
    EXPECT_EQ(state_->scan.networkLine, "Network(s) - 10.77.0.0 10.78.0.1-10.78.0.2");
}

TEST_F(ScanTest, WholeSubnetIsProbedInOrderAndRecordedAsTheRange) {
    LiveInterface();
    RunScan(*state_);
    const auto probed = fake_.neighbours.Provoked();
    ASSERT_EQ(probed.size(), 254u);
    EXPECT_EQ(probed.front(), "10.77.0.1");
    EXPECT_EQ(probed.back(), "10.77.0.254");
    EXPECT_EQ(state_->settings.NumIPinterval[0], 1);
    EXPECT_EQ(state_->settings.HostInterval[0].start[0], 1u);
    EXPECT_EQ(state_->settings.HostInterval[0].stop[0], 254u);
}

TEST_F(ScanTest, RangesAreProbedRangeAfterRange) {
    LiveInterface({{10, 20}, {30, 30}});
    RunScan(*state_);
    const auto probed = fake_.neighbours.Provoked();
    // Both ends of a range are probed: 10 to 20 is 11 addresses at indexes 0 to 10, and 30 to 30
    // is a single one at index 11.
    ASSERT_EQ(probed.size(), 12u);
    EXPECT_EQ(probed[10], "10.77.0.20");
    EXPECT_EQ(probed[11], "10.77.0.30");
    // Each address is looked up, forgotten, asked for, and read after the wait; an unanswered
    // one is forgotten again.
    const auto& log = fake_.neighbours.log;
    // Keeps the begin() + 5 below inside the log; a shorter log would make that iterator invalid.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(
        std::vector(log.begin(), log.begin() + 5),
        (std::vector<std::string>{"look 10.77.0.10", "forget 10.77.0.10", "provoke 10.77.0.10",
                                  "look 10.77.0.10", "forget 10.77.0.10"}));
}

TEST_F(ScanTest, EntriesAnAdministratorSetAreReadAndNeverForgottenOrAskedFor) {
    LiveInterface({{10, 14}});
    Host("10.77.0.10", kMacA);
    Host("10.77.0.11", kMacA);  // answers ARP, but the administrator pinned another MAC
    auto& statics = fake_.neighbours.statics;
    statics[Ip("10.77.0.11")] = {NUD_PERMANENT, kMacB};
    statics[Ip("10.77.0.12")] = {NUD_PERMANENT, kMacB};  // silent: only the entry names it
    statics[Ip("10.77.0.13")] = {NUD_NOARP, kMacA};
    statics[Ip("10.77.0.14")] = {NUD_NOARP, std::nullopt};  // no link-layer address: no row
    // The second pass shows that the first one left the static entries in place: a deleted entry
    // would change the rows or add a probe on the next scan.
    for (int scan = 1; scan <= 2; ++scan) {
        fake_.neighbours.log.clear();
        RunScan(*state_);
        const auto rows = Rows();
        EXPECT_EQ(std::vector(rows.begin() + 3, rows.end()),
                  (std::vector<std::string>{
                      "10.77.0.10|0000-0c11-2233||", "10.77.0.11|0003-93aa-bbcc||",
                      "10.77.0.12|0003-93aa-bbcc||", "10.77.0.13|0000-0c11-2233||"}))
            << "scan " << scan;
        EXPECT_EQ(fake_.neighbours.Provoked(), std::vector<std::string>{"10.77.0.10"})
            << "scan " << scan;
        EXPECT_EQ(fake_.neighbours.Requests("forget"), std::vector<std::string>{"10.77.0.10"})
            << "scan " << scan;
        EXPECT_EQ(statics.size(), 4u) << "scan " << scan;
    }
}

TEST_F(ScanTest, HostMaskWithoutHostNumbersProbesNothing) {
    // Entry 1 is the scanner's own address in the fixture's list. A mask with all bits set leaves
    // no host bits, so the whole-subnet default has nothing to run over.
    fake_.addresses.entries[1].netmask = 0xffffffff;
    LiveInterface();
    RunScan(*state_);
    EXPECT_TRUE(fake_.neighbours.Provoked().empty());
}

TEST_F(ScanTest, NetbiosNamesMatchByAddressOrMacFirstMatchWins) {
    LiveInterface({{10, 13}});
    Host("10.77.0.10", kMacA);
    Host("10.77.0.11", kMacB);
    Host("10.77.0.12", {0x00, 0x50, 0x56, 0x00, 0x00, 0x01});
    Host("10.77.0.13", {0x00, 0x50, 0x56, 0x00, 0x00, 0x02});
    NetbiosEntry udp{};
    SetField(udp.ip, "10.77.0.10");
    SetField(udp.name, "SERVER1");
    // Same address as the entry before it. The row must show SERVER1, so the search stops at the
    // first match in list order.
    NetbiosEntry udpAgain = udp;
    SetField(udpAgain.name, "SECOND");
    NetbiosEntry byMac{};
    SetField(byMac.name, "BYMAC");
    byMac.macBytes = kMacB;
    NetbiosEntry reversed{};
    SetField(reversed.name, "REVERSED");
    reversed.macBytes = {0x01, 0x00, 0x00, 0x56, 0x50, 0x00};
    NetbiosEntry udpForAbsent{};
    SetField(udpForAbsent.ip, "10.77.0.99");  // answered by name but not by ARP: no row
    SetField(udpForAbsent.name, "GHOST");
    fake_.netbios.present = true;
    fake_.netbios.answers = {udp, udpAgain, udpForAbsent, byMac, reversed};
    // Covers the three leading entries, the ones that carry an address. The two that carry only a
    // MAC follow them in the list.
    fake_.netbios.udpAnswers = 3;
    state_->settings.NBactive = 1;

    RunScan(*state_);

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[3], "10.77.0.10|0000-0c11-2233||SERVER1");
    EXPECT_EQ(rows[4], "10.77.0.11|0003-93aa-bbcc||BYMAC");
    EXPECT_EQ(rows[5], "10.77.0.12|0050-5600-0001||REVERSED");
    EXPECT_EQ(rows[6], "10.77.0.13|0050-5600-0002||");
    EXPECT_EQ(state_->scan.networkLine,
              "Network(s) - 10.77.0.0     Domain - SALES     Computer - SCANNER");
}

// The same kind of answer that names a host in the test above is on offer here, yet with NBactive
// at 0 the row stays unnamed and the network line gets no domain or computer part.
TEST_F(ScanTest, WithoutNbactiveThereAreNoNetbiosNames) {
    LiveInterface({{10, 10}});
    Host("10.77.0.10", kMacA);
    NetbiosEntry udp{};
    SetField(udp.ip, "10.77.0.10");
    SetField(udp.name, "SERVER1");
    fake_.netbios.present = true;
    fake_.netbios.answers = {udp};
    fake_.netbios.udpAnswers = 1;
    state_->settings.NBactive = 0;
    RunScan(*state_);
    EXPECT_EQ(Rows().back(), "10.77.0.10|0000-0c11-2233||");
    EXPECT_EQ(state_->scan.networkLine, "Network(s) - 10.77.0.0");
}

TEST_F(ScanTest, UseDnsOffLeavesHostNamesEmptyWithoutLookups) {
    LiveInterface({{10, 10}});
    Host("10.77.0.10", kMacA, "alpha.test");
    state_->settings.useDNS = 0;
    RunScan(*state_);
    EXPECT_EQ(Rows().back(), "10.77.0.10|0000-0c11-2233||");
    // The count covers the whole scan, so the scanner's own address is not looked up either,
    // although it has a row.
    EXPECT_EQ(fake_.resolver.lookups, 0);
}

TEST_F(ScanTest, LongHostNameIsCutTo63Characters) {
    LiveInterface({{10, 10}});
    Host("10.77.0.10", kMacA, std::string(80, 'n').c_str());
    RunScan(*state_);
    // Row 3 follows loopback, the own address and the separator. The 80-character name must come
    // back as exactly 63 characters, which also shows that the stored text is properly terminated.
    EXPECT_EQ(std::string(state_->scan.hostTable.Row(3).hostName), std::string(63, 'n'));
}

// Guards two things at once: name look-ups for a section start only after its probes are finished,
// and answers arriving out of order still land in the right rows.
TEST_F(ScanTest, EachSectionIsCollectedWholeBeforeItsNamesAreLookedUp) {
    // 40 ARP hosts, every third without a name, and a ping range where every other address
    // answers; the resolver answers after delays that put its answers out of order.
    LiveInterface({{10, 49}});
    std::vector<std::string> expected = {"127.0.0.1|||", "10.77.0.2|0050-5601-0203|scanner.test|",
                                         kSep};
    fake_.resolver.names[Ip("10.77.0.2")] = "scanner.test";
    for (int h = 10; h <= 49; ++h) {
        const std::string ip = "10.77.0." + std::to_string(h);
        // Multiples of three, such as 12 and 15, get no name. They are still looked up, which is
        // why the expected count below is 40 and not fewer.
        const std::string name = h % 3 == 0 ? "" : "pc" + std::to_string(h) + ".test";
        Host(ip.c_str(), kMacA, name.empty() ? nullptr : name.c_str());
        expected.push_back(ip + "|0000-0c11-2233|" + name + "|");
    }
    expected.push_back(kSep);
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.6"));
    for (int h = 2; h <= 6; h += 2) {
        const std::string ip = "10.78.0." + std::to_string(h);
        fake_.icmp.answers[Ip(ip.c_str())] = {IcmpDatagram(Ip(ip.c_str()), 0)};
        fake_.resolver.names[Ip(ip.c_str())] = "far" + std::to_string(h) + ".test";
        expected.push_back(ip + "||far" + std::to_string(h) + ".test|");
    }
    fake_.resolver.delay = [](uint32_t address) {
        // Gives 0 to 8 ms depending on the last octet. For .11 it is (60 - 11) % 5 * 2 = 8 ms and
        // for .12 it is 6 ms, so of two look-ups started together the later address can answer
        // first.
        return std::chrono::milliseconds((60 - (ntohl(address) & 0xff)) % 5 * 2);
    };
    // What had been probed when each name was asked for. Only look-ups run meanwhile, so the
    // probe logs stand still while they are read.
    std::mutex lock;
    std::vector<std::string> seen;
    fake_.resolver.onLookUp = [&](uint32_t address) {
        const std::string ip = fakes::FakeNeighbourCache::Text(address);
        std::lock_guard held(lock);
        // rfind with position 0 tests for a prefix. The scanner's own address shares the prefix
        // but belongs to the own rows, so it is left out of the ARP count.
        if (ip.rfind("10.77.0.", 0) == 0 && ip != "10.77.0.2") {
            seen.push_back("arp " + std::to_string(fake_.neighbours.Provoked().size()));
        } else if (ip.rfind("10.78.0.", 0) == 0) {
            seen.push_back("ping " + std::to_string(fake_.icmp.sent.size()));
        }
    };
    for (int scan = 1; scan <= 2; ++scan) {
        fake_.neighbours.log.clear();
        fake_.icmp.sent.clear();
        seen.clear();
        RunScan(*state_);
        EXPECT_EQ(Rows(), expected) << "scan " << scan;
        // Each of the 40 ARP look-ups must have seen all 40 probes done, and each of the three
        // ping look-ups all six echo requests. A look-up that started early would record a smaller
        // number.
        std::vector<std::string> whole(40, "arp 40");
        whole.insert(whole.end(), 3, "ping 6");
        // Look-ups may finish in any order, so the records are sorted before comparison. The
        // expected list is already in sorted order, as "arp" comes before "ping".
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, whole) << "scan " << scan;
    }
}

TEST_F(ScanTest, FullTableStopsEveryLaterSection) {
    fake_.addresses.entries[1] = fakes::Entry("10.77.0.2", 0, "255.255.240.0");  // 4094 hosts
    LiveInterface();
    for (uint32_t h = 1; h < 4095; ++h) {
        // Keeps the upper 20 bits of the network and puts the host number in the lower 12. The sum
        // is done in host byte order and turned back, since the map is keyed by network-order
        // addresses.
        fake_.neighbours.hosts[htonl((ntohl(Ip("10.77.0.0")) & 0xfffff000) | h)] = kMacA;
    }
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.9"));
    RunScan(*state_);
    EXPECT_EQ(state_->scan.hostTable.rowCount(), kMaxHostRows);
    // 2 own rows and a separator: 2045 hosts fit, and nothing is probed after that.
    EXPECT_EQ(fake_.neighbours.Provoked().size(), 2045u);
    EXPECT_TRUE(fake_.icmp.sent.empty());
    // The ping section did not even add its separator; the last row is still an ARP host.
    EXPECT_NE(Rows().back(), kSep);
}

// Calls the sweep for range 0 directly, so the table has no own rows and begins with the sweep's
// separator. A row needs an echo reply (type 0) that belongs to our request and comes from the
// address just probed.
TEST_F(ScanTest, PingSweepCountsOnlyOurEchoReplyFromTheProbedAddress) {
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.5"));
    auto& answers = fake_.icmp.answers;
    answers[Ip("10.78.0.1")] = {IcmpDatagram(Ip("10.77.0.1"), 3)};         // router: unreachable
    answers[Ip("10.78.0.2")] = {IcmpDatagram(Ip("10.78.0.2"), 0, false)};  // someone else's ping
    // The first datagram does not fit the probe of .3, so the sweep has to read on to find the
    // real reply. The late one must not give .1 a row after the fact either.
    answers[Ip("10.78.0.3")] = {IcmpDatagram(Ip("10.78.0.1"), 0),          // a late reply for .1
                                IcmpDatagram(Ip("10.78.0.3"), 0)};
    // Two bytes are less than an IP header, so there is no sender or ICMP type to read from it.
    answers[Ip("10.78.0.4")] = {{0x45, 0x00}};  // a runt
    answers[Ip("10.78.0.5")] = {IcmpDatagram(Ip("10.78.0.5"), 0)};
    PingSweep(*state_, 0);
    EXPECT_EQ(Rows(), (std::vector<std::string>{kSep, "10.78.0.3|||", "10.78.0.5|||"}));
    EXPECT_EQ(fake_.icmp.sent.size(), 5u);
}

TEST_F(ScanTest, PingSweepEdgeCases) {
    // Inverted range: only the separator row.
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.1"));
    // Moves only the start, so the stored range runs from .9 down to .1.
    state_->settings.PingStart[0] = Ip("10.78.0.9");
    PingSweep(*state_, 0);
    EXPECT_EQ(Rows(), std::vector<std::string>{kSep});
    EXPECT_TRUE(fake_.icmp.sent.empty());

    // No raw socket: the separator row and nothing sent.
    state_->scan.hostTable.ResetTable();
    state_->settings.PingStart[0] = Ip("10.78.0.1");
    fake_.icmp.openable = false;
    PingSweep(*state_, 0);
    EXPECT_EQ(Rows(), std::vector<std::string>{kSep});
    EXPECT_TRUE(fake_.icmp.sent.empty());

    // The top of the address space does not wrap.
    state_->scan.hostTable.ResetTable();
    fake_.icmp.openable = true;
    state_->settings.PingStart[0] = Ip("255.255.255.254");
    // The range is the last two addresses. Adding one to 0xffffffff in 32 bits gives 0, so a loop
    // that only compares with the stop address would start again from the bottom; exactly two
    // requests must go out. The value reads the same in either byte order.
    state_->settings.PingStop[0] = 0xffffffff;
    PingSweep(*state_, 0);
    EXPECT_EQ(fake_.icmp.sent.size(), 2u);
}

TEST_F(ScanTest, PingSweepWith2047RowsAddsItsSeparatorOnly) {
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.9"));
    // Leaves a single free row. The separator takes it, and with the table full the sweep must end
    // before it sends anything.
    for (int i = 0; i < kMaxHostRows - 1; ++i) {
        state_->scan.hostTable.AppendRow("10.0.0.1", "", "", "");
    }
    PingSweep(*state_, 0);
    EXPECT_EQ(state_->scan.hostTable.rowCount(), kMaxHostRows);
    EXPECT_EQ(Rows().back(), kSep);
    EXPECT_TRUE(fake_.icmp.sent.empty());
}

// The three separators stand for the ARP section and the two ping ranges. A section adds its
// separator whether or not anything answers, so consecutive separators are normal in the table.
TEST_F(ScanTest, NothingFoundGivesOwnRowsAndOneSeparatorPerSection) {
    LiveInterface({{10, 20}});
    ASSERT_TRUE(AddPingRangeForTest("10.78.0.1", "10.78.0.2"));
    ASSERT_TRUE(AddPingRangeForTest("10.79.0.1", "10.79.0.2"));
    RunScan(*state_);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"127.0.0.1|||", "10.77.0.2|0050-5601-0203||", kSep,
                                                kSep, kSep}));
}

TEST_F(ScanTest, ScanResetsTheEventAndPublishesItsLog) {
    state_->viewPortActive = true;
    // Posted in advance, so that WaitAndScan finds its event at once instead of waiting for one.
    state_->scanEvent.Post();
    ASSERT_TRUE(WaitAndScan(*state_));
    EXPECT_EQ(state_->scanEvent.QueryPostCount(), 0u);
    const std::string name = state_->lastLogName;
    // The published name is derived from the scan's start time, so it can be worked out again from
    // the state afterwards.
    EXPECT_EQ(name, PerScanLogName(state_->scan.scanStartTime));
    EXPECT_NE(Slurp(name).find("IP address       MAC address   NetBIOS name     Host name\r\n"),
              std::string::npos);
}

// A scan that finds the settings busy is dropped, not delayed: the event is consumed, no address
// is touched, and the next attempt depends on the timer being armed again.
TEST_F(ScanTest, BusySettingsSkipTheScanAndRearmTheTimer) {
    state_->minute = 20ms;
    state_->settings.AutoRun = 1;
    state_->settings.Interval = 5;  // 100 ms with the short minute
    state_->flags.settingsBusy = 1;
    state_->scanEvent.Post();
    EXPECT_FALSE(WaitAndScan(*state_));
    EXPECT_EQ(state_->scanEvent.QueryPostCount(), 0u);
    EXPECT_TRUE(fake_.neighbours.log.empty());
    EXPECT_TRUE(state_->scanTimer.Armed());
    // The two seconds are only an upper limit for slow machines; the timer is due after 5 * 20 ms
    // = 100 ms.
    EXPECT_TRUE(state_->scanEvent.WaitFor(2s));  // the timer brings the next attempt
}

// One row of the table below: three switches that go in, followed by the files and the script run
// that must come out.
struct CompletionCase {
    const char* name;
    uint8_t autoLog, commonLog;
    bool viewPort;
    bool commonLogWritten, perScanWritten;
    const char* scriptArgument;  // nullptr: no script
};

// A suite of its own, because value-parameterised tests need the parameter interface next to the
// fixture.
class CompletionTest : public fakes::ScanFixture,
                       public testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionTest, LogsAndScript) {
    const CompletionCase& c = GetParam();
    state_->settings.AutoLog = c.autoLog;
    state_->settings.CommonLog = c.commonLog;
    state_->viewPortActive = c.viewPort;
    // Each case runs in a fresh temporary directory, so a log found afterwards was written by this
    // scan.
    RunScan(*state_);
    const std::string perScan = PerScanLogName(state_->scan.scanStartTime);
    // Slurp gives an empty string for a file that does not exist, so "not empty" stands for
    // "written".
    EXPECT_EQ(!Slurp(kCommonLog).empty(), c.commonLogWritten);
    EXPECT_EQ(!Slurp(perScan).empty(), c.perScanWritten);
    // A per-scan log can exist without being published here: with AutoLog on and no view port the
    // file is written but lastLogName stays empty.
    EXPECT_EQ(std::string(state_->lastLogName), c.viewPort ? perScan : "");
    if (c.scriptArgument == nullptr) {
        EXPECT_TRUE(fake_.script.runs.empty());
    } else {
        ASSERT_EQ(fake_.script.runs.size(), 1u);
        EXPECT_EQ(fake_.script.runs[0].first, "NodulexP.cmd");
        EXPECT_EQ(fake_.script.runs[0].second, c.scriptArgument);
    }
}

// CommonLog has no effect unless AutoLog is on, as the first case shows. A per-scan log is written
// for an active view port, or when AutoLog is on with CommonLog off. The script runs only with
// AutoLog on; its argument is "S" if there is a per-scan log and "C" if there is only the common
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionTest,
    testing::Values(CompletionCase{"view port only", 0, 1, true, false, true, nullptr},
                    CompletionCase{"common and per-scan", 1, 1, true, true, true, "S"},
                    CompletionCase{"common only", 1, 1, false, true, false, "C"},
                    CompletionCase{"per-scan only", 1, 0, false, false, true, "S"},
                    CompletionCase{"nothing", 0, 0, false, false, false, nullptr}),
    [](const auto& param) {
        std::string n = param.param.name;
        for (char& ch : n) {
            // GoogleTest accepts only letters, digits and underscores in test names, so "common
            // and per-scan" becomes "common_and_per_scan". The cast is needed because isalnum is
            // undefined for negative char values.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return n;
    });

TEST_F(ScanTest, CommonLogGrowsByOneReportPerScan) {
    state_->settings.AutoLog = 1;
    RunScan(*state_);
    const std::size_t once = Slurp(kCommonLog).size();
    RunScan(*state_);
    // Exactly double holds only if the log is appended to and both reports have the same length,
    // so time stamps must have a fixed width.
    EXPECT_EQ(Slurp(kCommonLog).size(), 2 * once);
}

TEST_F(ScanTest, ResultFilesFollowTheirSettings) {
    state_->settings.CreateHTML = 1;
    state_->settings.AutoSave = 1;
    RunScan(*state_);
    EXPECT_NE(Slurp("Nodulex.htm").find("<html>"), std::string::npos);
    EXPECT_NE(Slurp("Nodulex.txt").find("Network(s) -"), std::string::npos);

    // An empty name asks the prompt, which a daemon never answers: no file.
    std::remove("Nodulex.htm");
    // The file from the first scan was removed just before, so anything found after the second
    // scan would be new.
    state_->settings.HTMLpath[0] = '\0';
    RunScan(*state_);
    EXPECT_TRUE(Slurp("Nodulex.htm").empty());
}

TEST_F(ScanTest, PendingConfigurationIsAppliedAtTheEnd) {
    fake_.addresses.entries.push_back(fakes::Entry("10.78.0.2", 1, "255.255.255.0"));
    LiveInterface({{10, 10}});
    // A "Put" that arrives during the probes: its interfaces wait for the scan's end.
    fake_.neighbours.onProvoke = [&] {
        std::lock_guard lock(state_->settingsLock);
        // Starts from an empty request, so the old interface's host range does not carry over to
        // the new address.
        state_->requested = RequestedInterfaces{};
        Request(0, "10.78.0.2", {});
        state_->requested.NumIPaddr = 1;
        state_->flags.settingsPending = 1;
    };
    RunScan(*state_);
    // The running scan kept to the interface it started with; the new one was not probed.
    EXPECT_EQ(fake_.neighbours.Provoked(), std::vector<std::string>{"10.77.0.10"});
    EXPECT_EQ(state_->flags.settingsPending, 0);
    EXPECT_EQ(state_->flags.settingsBusy, 0);
    EXPECT_EQ(state_->settings.NumIPaddr, 1);
    // The unary plus makes a copy of the value, so EXPECT_EQ does not bind a reference to the
    // field itself.
    EXPECT_EQ(+state_->settings.AddrInfoIP[0].address, Ip("10.78.0.2"));
    EXPECT_NE(Slurp(kMainProfile).find("[Nodulex]"), std::string::npos);
}

// The requested list and the live list differ while the machine lacks one of the addresses. The
// missing interface is left out of the scan but kept in what is saved, and it returns in its old
// position once the address appears.
TEST_F(ScanTest, InterfacesFollowTheMachinesAddressesFromScanToScan) {
    // An address the machine gets only later (late DHCP), then the scanner's own.
    Request(0, "10.79.0.5", {{ntohl(Ip("10.79.0.10")), ntohl(Ip("10.79.0.11"))}});
    Request(1, "10.77.0.2", {{10, 10}});
    state_->requested.NumIPaddr = 2;
    state_->settings.ArpTO = 0;
    RebuildLiveInterfaces(*state_);  // as at start-up
    const auto scan = [&] {
        fake_.neighbours.log.clear();
        RunScan(*state_);
        return fake_.neighbours.Provoked();
    };
    // What is saved and shown keeps both, in their order, whether the first is live or not.
    const auto kept = [&](bool firstLive) {
        const ScanSettings saved = SettingsToSave(*state_);
        ASSERT_EQ(saved.NumIPaddr, 2);
        EXPECT_EQ(+saved.AddrInfoIP[0].address, Ip("10.79.0.5"));
        EXPECT_EQ(saved.HostInterval[0].start[0], firstLive ? 10 : ntohl(Ip("10.79.0.10")));
        EXPECT_EQ(+saved.AddrInfoIP[1].address, Ip("10.77.0.2"));
        EXPECT_EQ(+saved.AddrInfoIP[1].netmask, 0xffffff00u);
        EXPECT_EQ(saved.HostInterval[1].stop[0], 10u);
    };
    const std::vector<std::string> own = {"10.77.0.10"};
    const std::vector<std::string> both = {"10.79.0.10", "10.79.0.11", "10.77.0.10"};

    EXPECT_EQ(scan(), own);
    EXPECT_EQ(state_->scan.networkLine, "Network(s) - 10.77.0.0");
    kept(false);

    fake_.addresses.entries.push_back(fakes::Entry("10.79.0.5", 1, "255.255.255.0"));
    EXPECT_EQ(scan(), both);
    EXPECT_EQ(state_->scan.networkLine, "Network(s) - 10.79.0.0 10.77.0.0");
    kept(true);
    // Scanning again with nothing changed must give the same probes, which shows that the range
    // conversion is not applied a second time to its own result.
    EXPECT_EQ(scan(), both);

    // Takes the address away again, which is the reverse step: the interface drops out of the scan
    // but not out of the saved settings.
    fake_.addresses.entries.pop_back();
    EXPECT_EQ(scan(), own);
    kept(false);

    // A rebuild after a "Put" rewrites the main profile with both as well.
    state_->flags.settingsBusy = 1;
    ApplyClaimedSettings(*state_);
    ScanSettings stored;
    LoadSettings(kMainProfile, stored);
    // Read back from disk, so this checks the file and not the state in memory. The interface that
    // is not live at this moment must be in it too.
    ASSERT_EQ(stored.NumIPaddr, 2);
    EXPECT_EQ(+stored.AddrInfoIP[0].address, Ip("10.79.0.5"));
}

TEST_F(ScanTest, AutoRunArmsTheTimerForTheInterval) {
    state_->minute = 10ms;
    state_->settings.AutoRun = 1;
    state_->settings.Interval = 5;
    // Taken before the scan starts. The timer is armed during RunScan, so the measured time
    // includes the scan and can only be longer than the 5 * 10 ms interval.
    const auto ended = std::chrono::steady_clock::now();
    RunScan(*state_);
    ASSERT_TRUE(state_->scanEvent.WaitFor(2s));
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 50ms);

    state_->scanEvent.Reset();
    state_->settings.AutoRun = 0;
    RunScan(*state_);
    EXPECT_FALSE(state_->scanTimer.Armed());
}

// Shows where in the cycle the event is reset: after the probes and before the script runs. That
// point decides whether a "Run" is merged into the current scan or leads to another one.
TEST_F(ScanTest, RunDuringProbesIsAbsorbedAndDuringCompletionQueuesOneMore) {
    // The probes hold the event posted: a "Run" then finds it posted and adds nothing.
    state_->scanEvent.Post();
    LiveInterface({{10, 10}});
    // PostIfReset returns false because the event is still posted at this time; the scan under way
    // already serves the request.
    fake_.neighbours.onProvoke = [&] { EXPECT_FALSE(state_->scanEvent.PostIfReset()); };
    ASSERT_TRUE(WaitAndScan(*state_));
    EXPECT_EQ(state_->scanEvent.QueryPostCount(), 0u);

    // After the reset, a "Run" during completion posts once more.
    fake_.neighbours.onProvoke = nullptr;
    fake_.script.onRun = [&] {
        EXPECT_TRUE(state_->scanEvent.PostIfReset());
        EXPECT_FALSE(state_->scanEvent.PostIfReset());
    };
    // The script runs only with AutoLog on, and the hook above depends on the script being run.
    state_->settings.AutoLog = 1;
    state_->scanEvent.Post();
    ASSERT_TRUE(WaitAndScan(*state_));
    // Two attempts were made in the hook but only one post remains, so a single further scan is
    // waiting.
    EXPECT_EQ(state_->scanEvent.QueryPostCount(), 1u);
}

}  // namespace
}  // namespace nodulex
