#include "daemon/netbios/lan_requester.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/domain_listing.h"
#include "daemon/netbios/netbios_fakes.h"
#include "daemon/netbios/recorded_answers.h"
#include "fakes/fake_platform.h"

namespace nodulex {
namespace {

using fakes::Address;
using fakes::FakeUdpSocket;
using recorded::Hex;

NameField RequestedField(const std::vector<uint8_t>& request) {
    NameField field{};
    for (std::size_t i = 0; i < field.size(); ++i) {
        field[i] =
            static_cast<uint8_t>((request[13 + 2 * i] - 'A') << 4 | (request[14 + 2 * i] - 'A'));
    }
    return field;
}

// A recorded answer given the transaction id of `request`.
std::vector<uint8_t> Reply(const char* hex, const std::vector<uint8_t>& request) {
    auto bytes = Hex(hex);
    bytes[0] = request[0];
    bytes[1] = request[1];
    return bytes;
}

// A recorded name query answer made to claim `field` for `owner`.
std::vector<uint8_t> Claim(const NameField& field, const char* owner,
                           const std::vector<uint8_t>& request) {
    auto bytes = Reply(recorded::kSalesGroupAnswer, request);
    const NameQueryRequest encoded = BuildNameQueryRequest(field);
    std::copy(encoded.begin() + 13, encoded.begin() + 45, bytes.begin() + 13);
    const uint32_t address = Address(owner);
    std::memcpy(bytes.data() + 58, &address, 4);
    return bytes;
}

// The name service of the recorded LAN: SALES servers .10, .12, .14 (each answers twice, as
// nmbd does), DEV's master browser .17, CLIENT1 .19.
class RecordedLan {
  public:
    explicit RecordedLan(FakeUdpSocket& socket) : socket_(socket) {
        members_[NameWithSuffix("SALES", 0x00)] = {"10.77.0.10", "10.77.0.12", "10.77.0.14"};
        members_[NameWithSuffix("DEV", 0x00)] = {"10.77.0.17"};
        members_[NameWithSuffix("DEV", 0x1b)] = {"10.77.0.17"};
        status_["10.77.0.10"] = recorded::kSalesSrv1Status;
        status_["10.77.0.12"] = recorded::kSalesSrv2Status;
        status_["10.77.0.14"] = recorded::kLongNameStatus;
        status_["10.77.0.17"] = recorded::kDevSrv1Status;
        status_["10.77.0.19"] = recorded::kClient1Status;
        socket.onSend = [this](const sockaddr_in& to, const std::vector<uint8_t>& request) {
            Answer(fakes::Dotted(to.sin_addr.s_addr), request);
        };
    }
    std::vector<std::string> StatusAsked() const {
        std::vector<std::string> asked;
        for (const auto& d : socket_.sent) {
            if (d.bytes[47] == kQuestionTypeNbstat) {
                asked.push_back(d.to);
            }
        }
        return asked;
    }
    // Further answers to every broadcast, made for its request.
    std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&)> extra;

  private:
    void Answer(const std::string& to, const std::vector<uint8_t>& request) {
        if (request[47] == kQuestionTypeNbstat) {
            if (status_.count(to) != 0) {
                socket_.Deliver(to.c_str(), Reply(status_[to], request));
            }
            return;
        }
        for (const std::string& owner : members_[RequestedField(request)]) {
            for (int twice = 0; twice < 2; ++twice) {
                socket_.Deliver(owner.c_str(),
                                Claim(RequestedField(request), owner.c_str(), request));
            }
        }
        if (extra) {
            for (const auto& datagram : extra(request)) {
                socket_.Deliver("10.77.0.99", datagram);
            }
        }
    }

    FakeUdpSocket& socket_;
    std::map<NameField, std::vector<std::string>> members_;
    std::map<std::string, const char*> status_;
};

class NbtLanRequesterTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nodulex-requester-XXXXXX";
        dir_ = mkdtemp(pattern);
        requester_ = std::make_unique<NbtLanRequester>(socket_, dir_ + "/smb.conf", dir_ + "/tcp");
        live_ = {fakes::Entry("10.77.0.2", 0, "255.255.255.0")};
        requester_->UseInterfaces(live_);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name) << text;
    }

    // What was sent, in order: "NAME<xx>" for a name query, "status a.b.c.d" for a node status.
    std::vector<std::string> SentNames() const {
        std::vector<std::string> names;
        for (const auto& d : socket_.sent) {
            if (d.bytes[47] == kQuestionTypeNbstat) {
                names.push_back("status " + d.to.substr(0, d.to.find(':')));
                continue;
            }
            const NameField field = RequestedField(d.bytes);
            std::string name(field.begin(), field.end() - 1);
            name.erase(name.find_last_not_of(' ') + 1);
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "<%02x>", field.back());
            names.push_back(name + suffix);
        }
        return names;
    }

    FakeUdpSocket socket_;
    RecordedLan lan_{socket_};
    std::string dir_;
    std::vector<InterfaceAddress> live_;
    std::unique_ptr<NbtLanRequester> requester_;
};

TEST_F(NbtLanRequesterTest, WorkstationFromSmbConfAndNoneWithoutIt) {
    WorkstationInfo info;
    EXPECT_FALSE(requester_->GetWorkstationInfo(info));
    Write("smb.conf", "[global]\n netbios name = scanner\n workgroup = Sales\n");
    ASSERT_TRUE(requester_->GetWorkstationInfo(info));
    EXPECT_EQ(info.computerName, "SCANNER");
    EXPECT_EQ(info.logonDomain, "SALES");
}

TEST_F(NbtLanRequesterTest, ServersOfADomainAreTheUniqueServerNamesOfItsMembers) {
    std::vector<std::string> servers;
    ASSERT_EQ(requester_->EnumerateServers("", "SALES", 254, servers), kNetSuccess);
    EXPECT_EQ(servers, (std::vector<std::string>{"SALESLONGNAME15", "SALESSRV1", "SALESSRV2"}));
    // Each member is asked once, although it answered every one of the three broadcasts twice.
    EXPECT_EQ(lan_.StatusAsked(),
              (std::vector<std::string>{"10.77.0.10:137", "10.77.0.12:137", "10.77.0.14:137"}));
    EXPECT_EQ(socket_.sent[0].to, "10.77.0.255:137");
    EXPECT_TRUE(socket_.sent[0].broadcast);

    EXPECT_EQ(requester_->EnumerateServers("", "SALES", 2, servers), kNetMoreData);
    EXPECT_TRUE(servers.empty());
    ASSERT_EQ(requester_->EnumerateServers("", "HR", 254, servers), kNetSuccess);
    EXPECT_TRUE(servers.empty());
}

TEST_F(NbtLanRequesterTest, DomainControllerOrNone) {
    std::string controller = "old";
    EXPECT_EQ(requester_->GetDomainControllerName("SALES", controller), kNetNoDomainController);
    ASSERT_EQ(requester_->GetDomainControllerName("DEV", controller), kNetSuccess);
    EXPECT_EQ(controller, "DEVSRV1");
    // SALES: <1b> and <1c> together, three times; DEV: <1b> and <1c> once, as <1b> is answered
    // at once, then the status of its owner.
    EXPECT_EQ(SentNames(), (std::vector<std::string>{"SALES<1b>", "SALES<1c>", "SALES<1b>",
                                                     "SALES<1c>", "SALES<1b>", "SALES<1c>",
                                                     "DEV<1b>", "DEV<1c>", "status 10.77.0.17"}));
}

TEST_F(NbtLanRequesterTest, PreparedDomainsShareOneScheduleAndAnswerAsEachAlone) {
    // What each domain gives asked on its own, as the scan asked before.
    const std::vector<std::string> domains = {"SALES", "DEV", "HR"};
    struct Answers {
        int dc;
        std::string controller;
        int list;
        std::vector<std::string> servers;
        bool operator==(const Answers&) const = default;
    };
    const auto ask = [&](const std::string& domain) {
        Answers a{};
        a.dc = requester_->GetDomainControllerName(domain, a.controller);
        a.list = requester_->EnumerateServers("", domain, 254, a.servers);
        return a;
    };
    std::map<std::string, Answers> alone;
    for (const std::string& domain : domains) {
        alone[domain] = ask(domain);
    }
    EXPECT_EQ(alone["DEV"].controller, "DEVSRV1");
    EXPECT_EQ(alone["SALES"].servers.size(), 3u);

    for (int scan = 1; scan <= 2; ++scan) {
        socket_.sent.clear();
        socket_.sentBeforeWait.clear();
        requester_->PrepareDomains(domains);
        // Every query goes out before the first wait; a query once answered is not sent again:
        // DEV<1b> at once (and with it DEV<1c>), the groups and the unanswered names each time.
        const std::vector<std::string> attempt = {"SALES<1b>", "SALES<1c>", "SALES<00>",
                                                  "DEV<1b>",   "DEV<1c>",   "DEV<00>",
                                                  "HR<1b>",    "HR<1c>",    "HR<00>"};
        const std::vector<std::string> retry = {"SALES<1b>", "SALES<1c>", "SALES<00>", "DEV<00>",
                                                "HR<1b>",    "HR<1c>",    "HR<00>"};
        std::vector<std::string> names = attempt;
        names.insert(names.end(), retry.begin(), retry.end());
        names.insert(names.end(), retry.begin(), retry.end());
        // Then one status request to each owner: the members of SALES and DEV's controller,
        // who is also its member.
        for (const char* owner : {"10.77.0.10", "10.77.0.12", "10.77.0.14", "10.77.0.17"}) {
            names.push_back(std::string("status ") + owner);
        }
        EXPECT_EQ(SentNames(), names) << "scan " << scan;
        ASSERT_FALSE(socket_.sentBeforeWait.empty());
        EXPECT_EQ(socket_.sentBeforeWait.front(), attempt.size());

        // The answers are those of each domain alone, and cost nothing more.
        const std::size_t sent = socket_.sent.size();
        for (const std::string& domain : domains) {
            EXPECT_EQ(ask(domain), alone[domain]) << domain << ", scan " << scan;
        }
        std::vector<std::string> servers;
        EXPECT_EQ(requester_->EnumerateServers("", "SALES", 2, servers), kNetMoreData);
        EXPECT_TRUE(servers.empty());
        EXPECT_EQ(socket_.sent.size(), sent);

        // Once forgotten, a domain is asked on the LAN again.
        requester_->PrepareDomains({});
        EXPECT_EQ(ask("DEV"), alone["DEV"]);
        EXPECT_GT(socket_.sent.size(), sent);
    }

    // An empty or repeated domain is asked about once; new interfaces forget what was learnt.
    socket_.sent.clear();
    requester_->PrepareDomains(std::vector<std::string>{"DEV", "", "DEV"});
    EXPECT_EQ(SentNames(), (std::vector<std::string>{"DEV<1b>", "DEV<1c>", "DEV<00>", "DEV<00>",
                                                     "DEV<00>", "status 10.77.0.17"}));
    requester_->UseInterfaces(live_);
    socket_.sent.clear();
    EXPECT_EQ(ask("DEV"), alone["DEV"]);
    EXPECT_FALSE(socket_.sent.empty());
}

TEST_F(NbtLanRequesterTest, CollectingServersAsksEveryDomainInOneScheduleAndListsInOrder) {
    DomainNames names;
    names.workstation = {"SCANNER", "SALES", "SALES DEV"};
    for (int scan = 1; scan <= 2; ++scan) {
        socket_.sent.clear();
        socket_.sentBeforeWait.clear();
        CollectDomainServers(*requester_, true, names);
        std::vector<std::string> servers(names.serverNames.begin(),
                                         names.serverNames.begin() + names.serverCount);
        EXPECT_EQ(servers, (std::vector<std::string>{"SALESLONGNAME15", "SALESSRV1", "SALESSRV2",
                                                     "DEVSRV1"}))
            << "scan " << scan;
        // Both domains' queries in each of the three attempts, those answered left out of the
        // later ones; then the node status of every owner, in one exchange.
        ASSERT_FALSE(socket_.sentBeforeWait.empty());
        EXPECT_EQ(socket_.sentBeforeWait.front(), 6u) << "scan " << scan;
        const std::vector<std::string> retry = {"SALES<1b>", "SALES<1c>", "SALES<00>", "DEV<00>"};
        std::vector<std::string> sent = {"SALES<1b>", "SALES<1c>", "SALES<00>",
                                         "DEV<1b>",   "DEV<1c>",   "DEV<00>"};
        sent.insert(sent.end(), retry.begin(), retry.end());
        sent.insert(sent.end(), retry.begin(), retry.end());
        for (const char* owner : {"10.77.0.10", "10.77.0.12", "10.77.0.14", "10.77.0.17"}) {
            sent.push_back(std::string("status ") + owner);
        }
        EXPECT_EQ(SentNames(), sent) << "scan " << scan;
    }
}

TEST_F(NbtLanRequesterTest, AnswersThatAreNotOursAreIgnored) {
    lan_.extra = [](const std::vector<uint8_t>& request) {
        const NameField hr = NameWithSuffix("HR", 0x00);
        return std::vector<std::vector<uint8_t>>{
            Hex(recorded::kSalesGroupAnswer),                           // another transaction
            Claim(NameWithSuffix("HRX", 0x00), "10.77.0.50", request),  // another name
            Claim(hr, "192.0.2.1", request),                            // not on a live subnet
            Hex(recorded::kNegativeAnswer),
            Claim(hr, "10.77.0.51", request),  // the one real member
        };
    };
    std::vector<std::string> servers;
    ASSERT_EQ(requester_->EnumerateServers("", "HR", 254, servers), kNetSuccess);
    EXPECT_TRUE(servers.empty());
    // Only .51 is asked for its status, which it never gives: three times.
    EXPECT_EQ(lan_.StatusAsked(), std::vector<std::string>(3, "10.77.0.51:137"));
}

TEST_F(NbtLanRequesterTest, NothingToAskOnIsAFailure) {
    std::string controller;
    std::vector<std::string> servers;
    EXPECT_EQ(requester_->GetDomainControllerName("", controller), kNetFailed);
    EXPECT_EQ(requester_->EnumerateServers("", "", 254, servers), kNetFailed);
    socket_.openable = false;
    EXPECT_EQ(requester_->GetDomainControllerName("SALES", controller), kNetFailed);
    EXPECT_EQ(requester_->EnumerateServers("", "SALES", 254, servers), kNetFailed);
    socket_.openable = true;
    live_ = {fakes::Entry("10.0.0.7", 0, "0.0.0.0")};  // its broadcast is 255.255.255.255
    requester_->UseInterfaces(live_);
    Write("tcp", "  sl\n   0: 0700000A:01BD 090200C0:D2F6 01\n");  // a client "on" it
    EXPECT_TRUE(requester_->EnumerateSessions().empty());
    EXPECT_EQ(requester_->EnumerateServers("", "SALES", 254, servers), kNetFailed);
    requester_->UseInterfaces({});
    EXPECT_EQ(requester_->GetDomainControllerName("SALES", controller), kNetFailed);
    EXPECT_EQ(requester_->EnumerateServers("", "SALES", 254, servers), kNetFailed);
    EXPECT_TRUE(socket_.sent.empty());
}

TEST_F(NbtLanRequesterTest, SessionClientsOnALiveSubnetAreNamedByTheirStatus) {
    EXPECT_TRUE(requester_->EnumerateSessions().empty());  // no table at all
    // Clients 10.77.0.19 (CLIENT1, on 445 and 139), 192.0.2.9 (elsewhere), 10.77.0.40 (mute).
    Write("tcp",
          "  sl  local_address rem_address   st\n"
          "   0: 02004D0A:01BD 13004D0A:D2F4 01\n"
          "   1: 02004D0A:008B 13004D0A:D2F5 01\n"
          "   2: 02004D0A:01BD 090200C0:D2F6 01\n"
          "   3: 02004D0A:01BD 28004D0A:D2F7 01\n");
    EXPECT_EQ(requester_->EnumerateSessions(), std::vector<std::string>{"CLIENT1"});
    EXPECT_EQ(lan_.StatusAsked(), (std::vector<std::string>{"10.77.0.19:137", "10.77.0.40:137",
                                                            "10.77.0.40:137", "10.77.0.40:137"}));
}

TEST_F(NbtLanRequesterTest, SessionClientsAreAskedAllAtOnceAndNamedInTableOrder) {
    // .40 is mute but a stranger answers its transaction; .41 answers with another transaction;
    // .17, .19 and .10 answer properly.
    const auto answer = socket_.onSend;
    socket_.onSend = [&](const sockaddr_in& to, const std::vector<uint8_t>& request) {
        answer(to, request);
        if (to.sin_addr.s_addr == Address("10.77.0.40")) {
            socket_.Deliver("10.77.0.99", Reply(recorded::kClient1Status, request));
        }
        if (to.sin_addr.s_addr == Address("10.77.0.41")) {
            auto other = Reply(recorded::kClient1Status, request);
            other[1] ^= 1;
            socket_.Deliver("10.77.0.41", other);
        }
    };
    Write("tcp",
          "  sl  local_address rem_address   st\n"
          "   0: 02004D0A:01BD 28004D0A:D2F4 01\n"
          "   1: 02004D0A:01BD 11004D0A:D2F5 01\n"
          "   2: 02004D0A:008B 29004D0A:D2F6 01\n"
          "   3: 02004D0A:01BD 13004D0A:D2F7 01\n"
          "   4: 02004D0A:01BD 0A004D0A:D2F8 01\n");
    for (int scan = 1; scan <= 2; ++scan) {
        socket_.sent.clear();
        socket_.sentBeforeWait.clear();
        EXPECT_EQ(requester_->EnumerateSessions(),
                  (std::vector<std::string>{"DEVSRV1", "CLIENT1", "SALESSRV1"}))
            << "scan " << scan;
        // Every client is asked before the first wait, each with a transaction of its own; the
        // silent ones are asked again on the one schedule, and nobody else.
        ASSERT_FALSE(socket_.sentBeforeWait.empty());
        EXPECT_EQ(socket_.sentBeforeWait.front(), 5u);
        std::vector<std::string> asked = {"10.77.0.40:137", "10.77.0.17:137", "10.77.0.41:137",
                                          "10.77.0.19:137", "10.77.0.10:137"};
        for (int retry = 0; retry < kNbtRetryCount - 1; ++retry) {
            asked.insert(asked.end(), {"10.77.0.40:137", "10.77.0.41:137"});
        }
        EXPECT_EQ(lan_.StatusAsked(), asked) << "scan " << scan;
        std::vector<uint16_t> ids;
        for (std::size_t i = 0; i < 5; ++i) {
            ids.push_back(ReadUint16(socket_.sent[i].bytes, 0));
        }
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    }
}

TEST_F(NbtLanRequesterTest, BroadcastsOfEachFurtherDomainArePaced) {
    NbtClient client(socket_);
    client.UseInterfaces(live_);
    std::vector<std::pair<int, std::size_t>> pauses;  // length, datagrams sent before it
    client.SetPause([&](int ms) { pauses.emplace_back(ms, socket_.sent.size()); });
    const std::vector<std::string> domains = {"SALES", "DEV", "HR"};
    AskDomains(client, domains, DomainParts{});
    // Each attempt: SALES's queries, a pause, DEV's (only <00> once DEV<1b> answered), a pause,
    // HR's; the node status requests that follow go to hosts one by one, unpaced.
    const std::vector<std::pair<int, std::size_t>> expected = {
        {kNbtDomainPaceMs, 3},  {kNbtDomainPaceMs, 6},  {kNbtDomainPaceMs, 12},
        {kNbtDomainPaceMs, 13}, {kNbtDomainPaceMs, 19}, {kNbtDomainPaceMs, 20}};
    EXPECT_EQ(pauses, expected);
}

}  // namespace
}  // namespace nodulex
