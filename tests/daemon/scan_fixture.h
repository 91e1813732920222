// A daemon state on fake platform parts, working in a temporary directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/address_ranges.h"
#include "daemon/apply_interfaces.h"
#include "fakes/fake_platform.h"

namespace nodulex::fakes {

// Relative file names used by the daemon land in the temporary directory, because SetUp changes
// into it. The working directory belongs to the whole process, so two of these tests cannot run
// side by side in one process.
class ScanFixture : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/nodulex-scan-XXXXXX";
        dir_ = mkdtemp(pattern);
        char here[4096];
        home_ = getcwd(here, sizeof here);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        state_ = std::make_unique<DaemonState>(fake_.platform);
        // Clears any post the new state may start with, so that tests count from zero.
        state_->scanEvent.Reset();
        // Tests rely on this order: entry 1 is the scanner's own address. Its interface index 0
        // selects macs[0] below.
        fake_.addresses.entries = {Entry("127.0.0.1", 8, "255.0.0.0"),
                                   Entry("10.77.0.2", 0, "255.255.255.0")};
        fake_.addresses.macs[0] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
        state_->localMac = fake_.addresses.macs;
    }
    void TearDown() override {
        // The state goes first, while its directory still exists; then the process leaves the
        // directory before it is deleted.
        state_.reset();
        ASSERT_EQ(chdir(home_.c_str()), 0);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Requests the scanner's own interface with the given host ranges (none: whole subnet), and
    // makes it live as a scan's start does.
    void LiveInterface(std::vector<std::pair<uint32_t, uint32_t>> ranges = {}) {
        Request(0, "10.77.0.2", ranges);
        state_->requested.NumIPaddr = 1;
        state_->settings.ArpTO = 0;
        RebuildLiveInterfaces(*state_);
    }
    // Sets requested interface k to `address` with the given host ranges.
    void Request(int k, const char* address, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
        RequestedInterfaces& r = state_->requested;
        r.AddrInfoIP[k].address = Ip(address);
        // A count of 0 stands for the whole subnet. Both ends of a range are included.
        r.NumIPinterval[k] = static_cast<int32_t>(ranges.size());
        for (std::size_t j = 0; j < ranges.size(); ++j) {
            r.HostInterval[k].start[j] = ranges[j].first;
            r.HostInterval[k].stop[j] = ranges[j].second;
        }
    }
    bool AddPingRangeForTest(const char* from, const char* to) {
        return AddPingRange(state_->settings, from, to);
    }
    void Host(const char* ip, MacAddress mac, const char* name = nullptr) {
        fake_.neighbours.hosts[Ip(ip)] = mac;
        if (name != nullptr) {
            fake_.resolver.names[Ip(ip)] = name;
        }
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        const HostTable& t = state_->scan.hostTable;
        for (int i = 0; i < t.rowCount(); ++i) {
            const HostRow& r = t.Row(i);
            // Joins the four columns with "|", so an empty column shows as two bars in a row or a
            // bar at the end.
            rows.push_back(std::string(r.ip) + "|" + r.mac + "|" + r.hostName + "|" +
                           r.netbiosName);
        }
        return rows;
    }
    static std::string Slurp(const std::string& name) {
        // Binary mode keeps "\r\n" as written. A file that cannot be opened reads as an empty
        // string.
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared before state_, which is built on its platform, so it is destroyed after it.
    FakePlatform fake_;
    std::unique_ptr<DaemonState> state_;
    std::string dir_;
    std::string home_;
};

// A separator row as Rows() prints it: dashes in three columns and an empty NetBIOS column.
inline const std::string kSep = "------------|------------|------------|";

}  // namespace nodulex::fakes
