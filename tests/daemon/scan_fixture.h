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
#include "fakes/fake_platform.h"

namespace nodulex::fakes {

class ScanFixture : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nodulex-scan-XXXXXX";
        dir_ = mkdtemp(pattern);
        char here[4096];
        home_ = getcwd(here, sizeof here);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        state_ = std::make_unique<DaemonState>(fake_.platform);
        state_->scanEvent.Reset();
        fake_.addresses.entries = {Entry("127.0.0.1", 8, "255.0.0.0"),
                                   Entry("10.77.0.2", 0, "255.255.255.0")};
        fake_.addresses.macs[0] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
        state_->localMac = fake_.addresses.macs;
    }
    void TearDown() override {
        state_.reset();
        ASSERT_EQ(chdir(home_.c_str()), 0);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Makes the scanner's own interface live with the given host ranges (none: whole subnet).
    void LiveInterface(std::vector<std::pair<uint32_t, uint32_t>> ranges = {}) {
        ScanSettings& s = state_->settings;
        s.NumIPaddr = 1;
        s.AddrInfoIP[0] = Entry("10.77.0.2", 0, "255.255.255.0");
        s.NumIPinterval[0] = static_cast<int32_t>(ranges.size());
        for (std::size_t j = 0; j < ranges.size(); ++j) {
            s.HostInterval[0].start[j] = ranges[j].first;
            s.HostInterval[0].stop[j] = ranges[j].second;
        }
        s.ArpTO = 0;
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
            rows.push_back(std::string(r.ip) + "|" + r.mac + "|" + r.hostName + "|" +
                           r.netbiosName);
        }
        return rows;
    }
    static std::string Slurp(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    FakePlatform fake_;
    std::unique_ptr<DaemonState> state_;
    std::string dir_;
    std::string home_;
};

inline const std::string kSep = "------------|------------|------------|";

}  // namespace nodulex::fakes
