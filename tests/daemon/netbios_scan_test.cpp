/*
 * Runs whole scans with a real NetbiosScan on a fake requester, fake devices and a fake UDP
 * socket, and checks which names reach the host rows. The requester supplies the server names of
 * the domain; two of them are answered over UDP and matched by IP address, the third by a native
 * adapter and matched by MAC. The second test takes away the servers, the requester and the
 * NBactive setting in turn and expects no name queries.
 */
#include "daemon/netbios_scan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/netbios/netbios_fakes.h"
#include "daemon/netbios/recorded_answers.h"
#include "daemon/scan_cycle.h"
#include "daemon/scan_fixture.h"

namespace nodulex {
namespace {

using recorded::Hex;

constexpr MacAddress kMacA = {0x00, 0x00, 0x0c, 0x4d, 0x00, 0x0a};
constexpr MacAddress kMacB = {0x00, 0xe0, 0x4c, 0x4d, 0x00, 0x0e};
constexpr MacAddress kMacC = {0x3c, 0x5a, 0xb4, 0x4d, 0x00, 0x14};
// The six bytes of kMacC in opposite order. NET1 reports SALESSRV2 with these bytes, yet the name
// must land on the row whose MAC prints as 3c5a-b44d-0014, so the scan has to turn them round
// before matching.
constexpr MacAddress kMacCReversed = {0x14, 0x00, 0x4d, 0xb4, 0x5a, 0x3c};

// The scan cycle with the real NetBIOS phase on fake parts.
class NetbiosScanTest : public fakes::ScanFixture {
  protected:
    void SetUp() override {
        ScanFixture::SetUp();
        // This state runs on platform_, which carries the real netbios_. It has to exist before
        // the settings below are written into it.
        state_ = std::make_unique<DaemonState>(platform_);
        state_->scanEvent.Reset();
        state_->localMac = fake_.addresses.macs;
        LiveInterface({{10, 20}});
        state_->settings.NBactive = 1;
        Host("10.77.0.10", kMacA);
        Host("10.77.0.14", kMacB);
        Host("10.77.0.20", kMacC);
        devices_.devices =
            std::vector<NetbiosDevice>{{"NET1", "NETBEUI$", 0}, {"NBT0", "TCPBEUI$", 0}};
        devices_.owners[{"NET1", "SALESSRV2"}] = kMacCReversed;
        requester_.servers["SALES"] = {"SALESLONGNAME15", "SALESSRV1", "SALESSRV2"};
        // Answers arrive from inside the send itself, so no thread or delay is needed. SALESSRV2
        // matches neither branch and gets no UDP answer, which leaves its name to the adapter.
        socket_.onSend = [this](const sockaddr_in&, const std::vector<uint8_t>& request) {
            if (request == Request("SALESSRV1")) {
                socket_.Deliver("10.77.0.10", Hex(recorded::kSalesSrv1Answer));
            } else if (request == Request("SALESLONGNAME15")) {
                socket_.Deliver("10.77.0.14", Hex(recorded::kLongNameAnswer));
            }
        };
    }
    // Requests are compared byte for byte, so the expected one is made with the same builder and
    // copied into a vector, the type that onSend receives.
    static std::vector<uint8_t> Request(const char* name) {
        const NameQueryRequest r = BuildNameQueryRequest(PaddedNameField(name));
        return std::vector<uint8_t>(r.begin(), r.end());
    }

    fakes::FakeRequester requester_;
    fakes::FakeDevices devices_;
    fakes::FakeUdpSocket socket_;
    // Members are built in the order they are declared: the three fakes must stay above netbios_,
    // and netbios_ above platform_.
    NetbiosScan netbios_{requester_, devices_, socket_};
    Platform platform_{fake_.addresses, fake_.neighbours, fake_.icmp, fake_.resolver,
                       fake_.script,    netbios_,         fake_.arp,  fake_.clock};
};

TEST_F(NetbiosScanTest, NamesReachTheRowsByAddressAndByAdapterAddress) {
    RunScan(*state_);
    EXPECT_EQ(Rows(), (std::vector<std::string>{
                          "127.0.0.1|||",
                          "10.77.0.2|0050-5601-0203||",
                          fakes::kSep,
                          "10.77.0.10|0000-0c4d-000a||SALESSRV1",
                          "10.77.0.14|00e0-4c4d-000e||SALESLONGNAME15",
                          "10.77.0.20|3c5a-b44d-0014||SALESSRV2",
                      }));
    EXPECT_EQ(state_->scan.networkLine,
              "Network(s) - 10.77.0.0     Domain - SALES     Computer - SCANNER");
    EXPECT_EQ(state_->scan.udpCount, 2);
    // Two names came over UDP and the third from NET1.
    EXPECT_EQ(state_->scan.totalCount, 3);
    // The adapters were chosen before the requester was asked.
    EXPECT_EQ(requester_.log.front(), "interfaces 1");
    // Only NET1 counts as a native adapter; NBT0 has the TCPBEUI$ driver, which flags interfaces
    // instead.
    EXPECT_EQ(netbios_.adapters().netbiosAdapters.size(), 1u);
}

TEST_F(NetbiosScanTest, WithoutServersOrRequesterNothingIsAsked) {
    requester_.servers.clear();
    RunScan(*state_);
    EXPECT_TRUE(state_->scan.haveRequester);
    EXPECT_EQ(state_->scan.totalCount, 0);
    EXPECT_TRUE(socket_.sent.empty());
    EXPECT_TRUE(devices_.log.empty());

    requester_.present = false;
    // With a server listed again, the absent requester is the only reason left for silence. `sent`
    // is not cleared between the scans, so each check covers the earlier ones too.
    requester_.servers["SALES"] = {"SALESSRV1"};
    RunScan(*state_);
    EXPECT_FALSE(state_->scan.haveRequester);
    EXPECT_EQ(state_->scan.networkLine, "Network(s) - 10.77.0.0");
    EXPECT_TRUE(socket_.sent.empty());

    requester_.present = true;
    state_->settings.NBactive = 0;
    RunScan(*state_);
    EXPECT_EQ(state_->scan.networkLine, "Network(s) - 10.77.0.0");
    EXPECT_TRUE(socket_.sent.empty());
}

}  // namespace
}  // namespace nodulex
