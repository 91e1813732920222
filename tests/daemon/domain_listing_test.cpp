#include "daemon/domain_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/netbios/netbios_fakes.h"

namespace nodulex {
namespace {

using fakes::FakeRequester;

std::vector<std::string> Servers(const DomainNames& names) {
    std::vector<std::string> out;
    for (int i = 0; i < names.serverCount; ++i) {
        out.emplace_back(names.serverNames[static_cast<std::size_t>(i)]);
    }
    return out;
}

std::vector<std::string> Numbered(const std::string& stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(stem + std::to_string(i));
    }
    return names;
}

TEST(SplitOtherDomains, CutsAtEverySpace) {
    const struct {
        const char* text;
        std::vector<std::string> domains;
    } cases[] = {
        {"SALES DEV", {"SALES", "DEV"}},
        {"DEV", {"DEV"}},
        {"A  B", {"A", "", "B"}},
        {"X ", {"X", ""}},
        {" Y", {"", "Y"}},
        {"A-DOMAIN-OF-TWENTY-1 B", {"A-DOMAIN-OF-TWE", "B"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitOtherDomains(c.text), c.domains) << c.text;
    }
}

class CollectTest : public testing::Test {
  protected:
    void Collect(bool useOthD) {
        ASSERT_TRUE(ReadWorkstationInfo(requester_, names_));
        requester_.log.clear();
        CollectDomainServers(requester_, useOthD, names_);
    }
    FakeRequester requester_;
    DomainNames names_;
};

TEST_F(CollectTest, OtherDomainsOnlyWithUseOthDAndTheLogonDomainOnce) {
    requester_.info.otherDomains = "SALES DEV";
    requester_.servers["SALES"] = {"SALESSRV1", "SALESSRV2"};
    requester_.servers["DEV"] = {"DEVSRV1"};
    Collect(true);
    EXPECT_EQ(Servers(names_), (std::vector<std::string>{"SALESSRV1", "SALESSRV2", "DEVSRV1"}));
    // Both domains are prepared at once, then listed one after the other.
    EXPECT_EQ(requester_.log, (std::vector<std::string>{"prepare SALES DEV", "dc SALES",
                                                        "list SALES at '' room 254", "dc DEV",
                                                        "list DEV at '' room 252", "prepare"}));

    Collect(false);
    EXPECT_EQ(Servers(names_), (std::vector<std::string>{"SALESSRV1", "SALESSRV2"}));
    EXPECT_EQ(requester_.log, (std::vector<std::string>{"prepare SALES", "dc SALES",
                                                        "list SALES at '' room 254", "prepare"}));
}

TEST_F(CollectTest, ControllerResultsDecideWhereAndWhether) {
    requester_.info.otherDomains = "DEV HR LAB";
    requester_.controllers["SALES"] = {kNetSuccess, "SALESDC"};
    requester_.controllers["HR"] = {kNetFailed, ""};
    requester_.servers["SALES"] = {"SALESDC", "SALESSRV1"};
    requester_.servers["HR"] = {"HRSRV"};
    requester_.servers["DEV"] = {"DEVSRV1"};  // LAB has no list: it fails
    Collect(true);
    EXPECT_EQ(Servers(names_), (std::vector<std::string>{"SALESDC", "SALESSRV1", "DEVSRV1"}));
    EXPECT_EQ(
        requester_.log,
        (std::vector<std::string>{
            "prepare SALES DEV HR LAB", "dc SALES", "list SALES at 'SALESDC' room 254", "dc DEV",
            "list DEV at '' room 252", "dc HR", "dc LAB", "list LAB at '' room 251", "prepare"}));
}

TEST_F(CollectTest, TwoHundredFiftyFourSlotsInAll) {
    requester_.info.otherDomains = "DEV LAB";
    requester_.servers["SALES"] = Numbered("S", 250);
    requester_.servers["DEV"] = Numbered("D", 5);  // does not fit in the 4 slots left
    requester_.servers["LAB"] = Numbered("L", 4);  // fits exactly
    Collect(true);
    ASSERT_EQ(names_.serverCount, kMaxNetbiosEntries);
    EXPECT_STREQ(names_.serverNames[249], "S249");
    EXPECT_STREQ(names_.serverNames[250], "L0");
    EXPECT_STREQ(names_.serverNames[253], "L3");
}

TEST_F(CollectTest, ServerNamesAreCutToFifteenCharacters) {
    requester_.servers["SALES"] = {"A-SERVER-NAME-OF-20"};
    Collect(false);
    EXPECT_EQ(Servers(names_), std::vector<std::string>{"A-SERVER-NAME-O"});
}

// A requester that claims success with more names than the room it was given.
class OverfullRequester : public FakeRequester {
  public:
    int EnumerateServers(const std::string&, const std::string&, int room,
                         std::vector<std::string>& out) override {
        out = Numbered("X", room + 1);
        return kNetSuccess;
    }
};

TEST(ListDomainServers, NeverWritesPastTheSlots) {
    OverfullRequester requester;
    DomainNames names;
    EXPECT_EQ(ListDomainServers(requester, "SALES", 250, names), 0);
    EXPECT_EQ(ListDomainServers(requester, "SALES", 300, names), 0);
    EXPECT_EQ(ListDomainServers(requester, "SALES", -5, names), 0);
}

TEST(ReadWorkstationInfo, NoRequesterNoNamesAndSessionsComeFirst) {
    FakeRequester requester;
    DomainNames names;
    requester.sessions = {"CLIENT1"};
    ASSERT_TRUE(ReadWorkstationInfo(requester, names));
    EXPECT_EQ(names.workstation.logonDomain, "SALES");
    requester.servers["SALES"] = {"SALESSRV1"};
    CollectDomainServers(requester, false, names);
    EXPECT_EQ(names.QueriedNames(), (std::vector<std::string>{"CLIENT1", "SALESSRV1"}));

    requester.present = false;
    EXPECT_FALSE(ReadWorkstationInfo(requester, names));
    EXPECT_TRUE(names.sessionNames.empty());
    EXPECT_EQ(names.workstation.logonDomain, "");
}

}  // namespace
}  // namespace nodulex
