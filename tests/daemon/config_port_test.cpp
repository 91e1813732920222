// The settings hand-over between the configuration port and the scan thread, on fake platform
// parts: a received configuration and a scan never run at once, and none is ever lost.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "common/wire.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"
#include "daemon/service_ports.h"

namespace nodulex {
namespace {

using namespace std::chrono_literals;

// Fakes that report when a scan starts, when its probes are over and when the address table
// is read, which `ApplyInterfaces` does for every interface it applies.
struct WatchedAddresses : fakes::FakeAddressTable {
    std::function<void()> onRead;
    std::vector<InterfaceAddress> Read() override {
        onRead();
        return entries;
    }
};
struct WatchedNetbios : fakes::FakeNetbios {
    std::function<void()> onScanStart;
    bool ReadWorkstationInfo(const ScanSettings& settings) override {
        onScanStart();
        return FakeNetbios::ReadWorkstationInfo(settings);
    }
};
struct WatchedIcmp : fakes::FakeIcmpSocket {
    using FakeIcmpSocket::FakeIcmpSocket;
    std::function<void()> onLastProbe;
    void Close() override { onLastProbe(); }
};

class SettingsHandOverTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        addresses_.entries = fake_.addresses.entries;
        state_ = std::make_unique<DaemonState>(platform_);
        state_->scanEvent.Reset();
        ScanSettings& s = state_->settings;
        s.NBactive = 1;  // the requester query marks the start of every scan
        s.ArpTO = 0;
        ASSERT_TRUE(AddPingRange(s, "10.78.0.1", "10.78.0.1"));  // its end: the probes are over
        state_->passwords.get = "get";
    }

    // What a "Put" leaves behind: the scanner's interface with the one host number `version`.
    void Receive(uint32_t version) {
        std::lock_guard lock(state_->settingsLock);
        RequestedInterfaces& r = state_->requested;
        r.NumIPaddr = 1;
        r.AddrInfoIP[0].address = fakes::Ip("10.77.0.2");
        r.NumIPinterval[0] = 1;
        r.HostInterval[0].start[0] = version;
        r.HostInterval[0].stop[0] = version;
    }
    uint32_t Applied() {
        std::lock_guard lock(state_->settingsLock);
        return state_->settings.NumIPaddr == 1 ? state_->settings.HostInterval[0].start[0] : 0;
    }

    WatchedAddresses addresses_;
    WatchedNetbios netbios_;
    WatchedIcmp icmp_{fake_.clock};
    Platform platform_{addresses_,   fake_.neighbours, icmp_,     fake_.resolver,
                       fake_.script, netbios_,         fake_.arp, fake_.clock};
};

TEST_F(SettingsHandOverTest, ScanAndApplyNeverOverlapAndNoConfigurationIsLost) {
    std::atomic<bool> probing{false}, applying{false}, scanning{false}, runWhileApplying{false};
    std::atomic<int> overlaps{0}, skipped{0};
    const auto configThread = std::this_thread::get_id();
    netbios_.onScanStart = [&] {
        scanning = true;
        probing = true;
        overlaps += applying ? 1 : 0;
    };
    icmp_.onLastProbe = [&] { probing = false; };
    fake_.neighbours.onProvoke = [&] { overlaps += applying ? 1 : 0; };
    addresses_.onRead = [&] {
        if (std::this_thread::get_id() != configThread) {
            std::this_thread::sleep_for(20us);  // the completion's apply takes a while
            return;
        }
        applying = true;
        overlaps += probing ? 1 : 0;
        if (runWhileApplying) {
            state_->scanEvent.PostIfReset();  // a "Run" now must find its scan skipped
        }
        std::this_thread::sleep_for(50us);
        applying = false;
    };
    std::atomic<bool> stop{false};
    std::thread scanThread([&] {
        while (!stop) {
            skipped += WaitAndScan(*state_) ? 0 : 1;
            scanning = false;
        }
    });
    // Idle: no scan requested, none running, no completion under way.
    const auto quiet = [&] {
        for (int i = 0; i < 5000; ++i) {
            if (state_->scanEvent.QueryPostCount() == 0 && !scanning) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };

    std::mt19937 random(20240607);
    int atOnce = 0;
    int deferred = 0;
    for (uint32_t round = 1; round <= 600; ++round) {
        runWhileApplying = round % 3 == 0;
        if (round % 3 != 0) {
            state_->scanEvent.PostIfReset();  // "Run", then one or two "Put"s somewhere in the scan
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
        if (round % 2 == 0) {
            Receive(254 - round % 100);
            (ApplyOrDefer(*state_) ? atOnce : deferred) += 1;
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
        }
        const uint32_t version = 1 + round % 100;
        Receive(version);
        (ApplyOrDefer(*state_) ? atOnce : deferred) += 1;

        ASSERT_TRUE(quiet()) << "round " << round;
        ASSERT_EQ(Applied(), version) << "round " << round << ": the newest configuration is lost";
        ASSERT_EQ(state_->flags.settingsPending, 0) << "round " << round;
        ASSERT_EQ(state_->flags.settingsBusy, 0) << "round " << round;
    }
    stop = true;
    state_->scanEvent.Post();
    scanThread.join();

    EXPECT_EQ(overlaps, 0) << "a scan probed while interfaces were applied";
    // Every path was taken: applied at once, left to the scan's end, and a scan skipped.
    EXPECT_GT(atOnce, 0);
    EXPECT_GT(deferred, 0);
    EXPECT_GT(skipped, 0);
}

TEST_F(SettingsHandOverTest, GetIsRefusedWhileTheSettingsAreBusy) {
    for (const int busy : {1, 0}) {
        state_->flags.settingsBusy = busy;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(SendCommandBlock(pair[0], BuildCommandBlock(kCommandGet, "get")));
        HandleConfigConnection(*state_, pair[1]);
        std::string file;
        SocketByteSource source(pair[0]);
        ReceiveChunkStream(source, [&](std::span<const uint8_t> bytes) {
            file.append(bytes.begin(), bytes.end());
            return true;
        });
        close(pair[0]);
        EXPECT_EQ(file.empty(), busy != 0) << "busy " << busy;
        EXPECT_EQ(state_->flags.settingsBusy, busy) << "a Get gives back only its own claim";
    }
}

}  // namespace
}  // namespace nodulex
