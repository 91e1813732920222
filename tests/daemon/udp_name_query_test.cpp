/*
 * Runs QueryNamesOverUdp against a scripted socket and checks which broadcasts go out, how long an
 * answer is waited for and which answers reach the name list. A test adds interfaces, hooks onSend
 * so that answers are queued the moment a query is sent, and then calls Query. Each name goes to
 * each flagged interface that has a netmask, and each send is followed by one read from a queue
 * shared by the whole call. The list, its writer and the probe addresses live in the fixture, so a
 * second Query in one test goes on from what the first left.
 */
#include "daemon/udp_name_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/netbios/netbios_fakes.h"
#include "daemon/netbios/recorded_answers.h"
#include "fakes/fake_platform.h"

namespace nodulex {
namespace {

using fakes::Entry;
using fakes::FakeUdpSocket;
using recorded::Hex;

class UdpNameQueryTest : public testing::Test {
  protected:
    void SetUp() override {
        // Family and port are set once here; the query itself fills in the broadcast address of
        // each live slot.
        for (auto& probe : probeAddress_) {
            probe.sin_family = AF_INET;
            probe.sin_port = htons(137);
        }
    }
    void AddInterface(const char* address, const char* netmask, bool flagged) {
        settings_.AddrInfoIP[settings_.NumIPaddr] = Entry(address, 0, netmask);
        // Address and flag must land in the same slot, so the count goes up only with this second
        // use.
        flags_[static_cast<std::size_t>(settings_.NumIPaddr++)] = flagged;
    }
    int Query(const std::vector<std::string>& names) {
        UdpNameQuery query{socket_, settings_, flags_, probeAddress_, writer_};
        return QueryNamesOverUdp(names, query);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (int i = 0; i < writer_.count(); ++i) {
            const NetbiosEntry& e = list_.entries[static_cast<std::size_t>(i)];
            out.push_back(std::string(e.ip) + " " + e.name);
        }
        return out;
    }
    std::vector<std::string> Destinations() const {
        std::vector<std::string> out;
        for (const auto& d : socket_.sent) {
            out.push_back(d.to);
        }
        return out;
    }

    FakeUdpSocket socket_;
    ScanSettings settings_;
    std::array<bool, kMaxInterfaces> flags_{};
    ProbeAddresses probeAddress_{};
    NetbiosNameList list_;
    // Writes into list_ and is declared after it, because members are built in order of
    // declaration.
    NameListWriter writer_{list_, 0};
};

TEST_F(UdpNameQueryTest, Server1GoesToTheFlaggedSubnetBroadcastAndItsAnswerIsRecorded) {
    AddInterface("192.168.1.5", "255.255.255.0", true);
    socket_.onSend = [&](const sockaddr_in&, const std::vector<uint8_t>&) {
        // The sender is outside the subnet asked and the name is not SERVER1: the entry takes
        // address and name from the answer, and no match with the question is needed.
        socket_.Deliver("10.77.0.10", Hex(recorded::kSalesSrv1Answer));
    };
    EXPECT_EQ(Query({"SERVER1"}), 1);
    ASSERT_EQ(socket_.sent.size(), 1u);
    EXPECT_EQ(socket_.sent[0].to, "192.168.1.255:137");
    EXPECT_TRUE(socket_.sent[0].broadcast);
    const NameQueryRequest expected = BuildNameQueryRequest(PaddedNameField("SERVER1"));
    EXPECT_EQ(socket_.sent[0].bytes, std::vector<uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(Entries(), std::vector<std::string>{"10.77.0.10 SALESSRV1"});
    EXPECT_EQ(socket_.opens, 1);
    EXPECT_EQ(socket_.closes, 1);
}

TEST_F(UdpNameQueryTest, UnflaggedInterfacesAreNotAskedAndWaitsArePingTO) {
    AddInterface("192.168.1.5", "255.255.255.0", false);
    AddInterface("10.0.0.7", "255.0.0.0", true);
    AddInterface("172.16.4.1", "255.255.252.0", false);
    settings_.PingTO = 3;
    EXPECT_EQ(Query({"SERVER1", "SERVER2"}), 0);
    EXPECT_EQ(Destinations(),
              (std::vector<std::string>{"10.255.255.255:137", "10.255.255.255:137"}));
    // One wait for each of the two sends, with the PingTO of 3 seconds passed on as 3000 ms.
    EXPECT_EQ(socket_.waits, (std::vector<int>{3000, 3000}));
    // Every live slot was aimed at its broadcast, flagged or not.
    EXPECT_EQ(probeAddress_[0].sin_addr.s_addr, fakes::Address("192.168.1.255"));
    EXPECT_EQ(probeAddress_[2].sin_addr.s_addr, fakes::Address("172.16.7.255"));

    flags_.fill(false);
    socket_.sent.clear();
    EXPECT_EQ(Query({"SERVER1"}), 0);
    EXPECT_TRUE(socket_.sent.empty());
}

TEST_F(UdpNameQueryTest, AnInterfaceWithoutANetmaskIsNeverBroadcastTo) {
    AddInterface("10.0.0.7", "0.0.0.0", true);
    AddInterface("192.168.1.5", "255.255.255.0", true);
    EXPECT_EQ(Query({"SERVER1"}), 0);
    EXPECT_EQ(Destinations(), std::vector<std::string>{"192.168.1.255:137"});
}

TEST_F(UdpNameQueryTest, ASecondAnswerToOneBroadcastCountsForTheNextInterface) {
    AddInterface("192.168.1.5", "255.255.255.0", true);
    AddInterface("10.0.0.7", "255.0.0.0", true);
    socket_.onSend = [&](const sockaddr_in& to, const std::vector<uint8_t>&) {
        if (to.sin_addr.s_addr == fakes::Address("192.168.1.255")) {
            socket_.Deliver("10.77.0.10", Hex(recorded::kSalesSrv1Answer));
            socket_.Deliver("10.77.0.14", Hex(recorded::kLongNameAnswer));
        }
    };
    EXPECT_EQ(Query({"SALESSRV1"}), 2);
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"10.77.0.10 SALESSRV1", "10.77.0.14 SALESLONGNAME15"}));

    // A third answer is left unread and goes with the socket.
    socket_.onSend = [&](const sockaddr_in&, const std::vector<uint8_t>&) {
        socket_.Deliver("10.77.0.10", Hex(recorded::kSalesSrv1Answer));
        socket_.Deliver("10.77.0.10", Hex(recorded::kSalesSrv1Answer));
    };
    // Two sends queue four answers and two are read. The result counts this call alone, while
    // writer_ goes on from the two entries before.
    EXPECT_EQ(Query({"SALESSRV1"}), 2);
    EXPECT_TRUE(socket_.queue.empty());
}

TEST_F(UdpNameQueryTest, WhatIsNoPositiveAnswerTakesTheTurnButIsNotRecorded) {
    AddInterface("192.168.1.5", "255.255.255.0", true);
    auto malformed = Hex(recorded::kSalesSrv1Answer);
    malformed.resize(40);
    // The last one is a datagram of no bytes, which still counts as an arrival and uses up the
    // turn.
    const std::vector<std::vector<uint8_t>> notAnswers = {
        Hex(recorded::kNegativeAnswer), malformed, {}};
    for (const auto& datagram : notAnswers) {
        socket_.onSend = [&](const sockaddr_in&, const std::vector<uint8_t>&) {
            socket_.Deliver("10.77.0.10", datagram);
            socket_.Deliver("10.77.0.10", Hex(recorded::kSalesSrv1Answer));  // too late
        };
        EXPECT_EQ(Query({"SALESSRV1"}), 0);
    }
    EXPECT_TRUE(Entries().empty());
}

TEST_F(UdpNameQueryTest, NoSocketNoAnswerAndAFullListDropsAnswers) {
    AddInterface("192.168.1.5", "255.255.255.0", true);
    socket_.openable = false;
    EXPECT_EQ(Query({"SALESSRV1", "SALESSRV2"}), 0);
    EXPECT_TRUE(socket_.sent.empty());

    socket_.openable = true;
    socket_.onSend = [&](const sockaddr_in&, const std::vector<uint8_t>&) {
        socket_.Deliver("10.77.0.10", Hex(recorded::kSalesSrv1Answer));
    };
    // One interface gives one answer for each name, so the last three find the list full and are
    // left out of the result. Repeats of one name take entries of their own.
    const std::vector<std::string> names(kMaxNetbiosEntries + 3, "SALESSRV1");
    EXPECT_EQ(Query(names), kMaxNetbiosEntries);
    EXPECT_EQ(socket_.sent.size(), names.size());  // every name is still asked
    EXPECT_EQ(writer_.count(), kMaxNetbiosEntries);
}

}  // namespace
}  // namespace nodulex
