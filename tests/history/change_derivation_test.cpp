// Change derivation over sequences of scans, as a site's history sees them.
#include "history/change_derivation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nodulex::history {
namespace {

constexpr char kA[] = "0050-5600-000a";
constexpr char kB[] = "0050-5600-000b";
constexpr char kC[] = "0050-5600-000c";
constexpr char kRandom[] = "02aa-bbcc-0001";   // locally administered
constexpr char kRandom2[] = "0eaa-bbcc-0002";  // so is this one (0x0e has bit 1)
constexpr Seconds kFirstScan = 1'700'000'000;
constexpr Seconds kInterval = 300;

ScanRow Row(const char* ip, const char* mac, const char* hostName = "", const char* netbios = "") {
    ScanRow row;
    row.ip = ip;
    row.mac = mac;
    row.hostName = hostName;
    row.netbiosName = netbios;
    return row;
}

// A change in one line: kind, identity, address, and what it was before.
std::string Describe(const Change& c) {
    std::string text = std::string(ChangeKindName(c.kind)) + " " + c.identity + " " + c.ip;
    if (!c.oldMac.empty()) {
        text += " was " + c.oldMac;
    }
    if (!c.oldIp.empty()) {
        text += " from " + c.oldIp;
    }
    if (c.kind == ChangeKind::kRenamed) {
        text += " " + c.oldNetbiosName + "/" + c.oldHostName + " -> " + c.netbiosName + "/" +
                c.hostName;
    }
    return text;
}

struct Case {
    const char* name;
    std::vector<std::vector<ScanRow>> scans;
    std::vector<std::vector<std::string>> changes;  // per scan
    int goneAfter = kDefaultGoneAfter;
};

class Derivations : public testing::TestWithParam<Case> {};

TEST_P(Derivations, GiveEachScansChanges) {
    const Case& c = GetParam();
    ASSERT_EQ(c.scans.size(), c.changes.size());
    SiteState state;
    for (std::size_t i = 0; i < c.scans.size(); ++i) {
        const Seconds seen = kFirstScan + static_cast<Seconds>(i) * kInterval;
        const Derivation d = DeriveChanges(state, c.scans[i], seen, c.goneAfter);
        std::vector<std::string> got;
        for (const Change& change : d.changes) {
            got.push_back(Describe(change));
        }
        EXPECT_EQ(got, c.changes[i]) << "scan " << i + 1;
        ApplyDerivation(state, d);
    }
}

INSTANTIATE_TEST_SUITE_P(
    History, Derivations,
    testing::Values(
        Case{"EveryHostOfTheFirstScanIsNewAndRandomisedMacsAreFlagged",
             {{Row("10.0.0.1", kA), Row("10.0.0.2", kRandom), Row("10.0.0.3", "")}},
             {{"new 0050-5600-000a 10.0.0.1", "random 02aa-bbcc-0001 10.0.0.2",
               "new 10.0.0.3 10.0.0.3"}}},
        Case{"AHostAddedBetweenScansIsNewOnce",
             {{Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
              {Row("10.0.0.1", kA), Row("10.0.0.2", kB)}},
             {{"new 0050-5600-000a 10.0.0.1"}, {"new 0050-5600-000b 10.0.0.2"}, {}}},
        Case{"AnAddressAnsweringWithAnotherMacIsMacChangedAndTheNewMacNew",
             {{Row("10.0.0.1", kA)}, {Row("10.0.0.1", kB)}, {Row("10.0.0.1", kB)}},
             {{"new 0050-5600-000a 10.0.0.1"},
              {"new 0050-5600-000b 10.0.0.1",
               "mac-changed 0050-5600-000b 10.0.0.1 was "
               "0050-5600-000a"},
              {}}},
        Case{"AMacAtANewAddressHasMovedAndItsOldAddressSaysNothing",
             {{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
              {Row("10.0.0.2", kB), Row("10.0.0.9", kA)},
              {Row("10.0.0.2", kB), Row("10.0.0.9", kA)}},
             {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.0.0.2"},
              {"moved 0050-5600-000a 10.0.0.9 from 10.0.0.1"},
              {}}},
        Case{"TwoHostsThatSwapAddressesHaveBothMovedAndBothAddressesChangedMac",
             {{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
              {Row("10.0.0.1", kB), Row("10.0.0.2", kA)}},
             {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.0.0.2"},
              {"moved 0050-5600-000b 10.0.0.1 from 10.0.0.2",
               "mac-changed 0050-5600-000b 10.0.0.1 was 0050-5600-000a",
               "moved 0050-5600-000a 10.0.0.2 from 10.0.0.1",
               "mac-changed 0050-5600-000a 10.0.0.2 was 0050-5600-000b"}}},
        Case{"ANameChangeIsRenamedButANameNotFoundOrFoundFirstIsNot",
             {{Row("10.0.0.1", kA, "pc1.lan")},
              {Row("10.0.0.1", kA, "")},
              {Row("10.0.0.1", kA, "pc1.lan", "PC1")},
              {Row("10.0.0.1", kA, "desk.lan", "PC1")},
              {Row("10.0.0.1", kA, "desk.lan", "DESK")}},
             {{"new 0050-5600-000a 10.0.0.1"},
              {},
              {},
              {"renamed 0050-5600-000a 10.0.0.1 PC1/pc1.lan -> PC1/desk.lan"},
              {"renamed 0050-5600-000a 10.0.0.1 PC1/desk.lan -> DESK/desk.lan"}}},
        Case{"AHostNotSeenForNScansIsGoneOnceAndBackWhenItReturns",
             {{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
              {Row("10.0.0.2", kB)},
              {Row("10.0.0.2", kB)},
              {Row("10.0.0.2", kB)},
              {Row("10.0.0.2", kB)},
              {Row("10.0.0.1", kA), Row("10.0.0.2", kB)}},
             {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.0.0.2"},
              {},
              {},
              {"gone 0050-5600-000a 10.0.0.1"},
              {},
              {"back 0050-5600-000a 10.0.0.1"}}},
        Case{"ASightingBeforeTheCountIsUpStartsItAgain",
             {{Row("10.0.0.1", kA)}, {}, {Row("10.0.0.1", kA)}, {}, {}},
             {{"new 0050-5600-000a 10.0.0.1"}, {}, {}, {}, {"gone 0050-5600-000a 10.0.0.1"}},
             2},
        Case{"GoneAfterOneScan",
             {{Row("10.0.0.1", kA)}, {}, {Row("10.0.0.1", kA)}},
             {{"new 0050-5600-000a 10.0.0.1"},
              {"gone 0050-5600-000a 10.0.0.1"},
              {"back 0050-5600-000a 10.0.0.1"}},
             1},
        Case{"ARandomisedMacComesAndGoesWithoutGoneOrBack",
             {{Row("10.0.0.5", kRandom)},
              {},
              {Row("10.0.0.5", kRandom)},
              {Row("10.0.0.5", kRandom2)}},
             {{"random 02aa-bbcc-0001 10.0.0.5"},
              {},
              {},
              {"random 0eaa-bbcc-0002 10.0.0.5",
               "mac-changed 0eaa-bbcc-0002 10.0.0.5 was 02aa-bbcc-0001"}},
             1},
        Case{"APingRowIsItsAddressAndNeverMoves",
             {{Row("10.1.0.1", "", "srv.lan")},
              {Row("10.1.0.1", "", "srv2.lan")},
              {},
              {Row("10.1.0.1", "")}},
             {{"new 10.1.0.1 10.1.0.1"},
              {"renamed 10.1.0.1 10.1.0.1 /srv.lan -> /srv2.lan"},
              {"gone 10.1.0.1 10.1.0.1"},
              {"back 10.1.0.1 10.1.0.1"}},
             1},
        Case{
            "AMacAtSeveralAddressesStaysAtTheFirstAndDoesNotMove",
            {{Row("10.0.0.1", kC), Row("10.0.0.7", kC), Row("10.0.0.8", kC)},
             {Row("10.0.0.1", kC), Row("10.0.0.7", kC), Row("10.0.0.8", kC)},
             {Row("10.0.0.7", kC), Row("10.0.0.8", kC)}},
            {{"new 0050-5600-000c 10.0.0.1"}, {}, {"moved 0050-5600-000c 10.0.0.7 from 10.0.0.1"}}},
        Case{"TwoMacsAtOneAddressInOneScanCountTheFirst",
             {{Row("10.0.0.1", kA)}, {Row("10.0.0.1", kA), Row("10.0.0.1", kB)}},
             {{"new 0050-5600-000a 10.0.0.1"}, {"new 0050-5600-000b 10.0.0.1"}}}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(DerivationState, KeepsFirstSeenAndCountsMissedScansUntilGone) {
    SiteState state;
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.1", kA, "pc1")}, 100, 2));
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.2", kB)}, 200, 2));
    const HostState& a = state.hosts.at(kA);
    EXPECT_EQ(a.firstSeen, 100);
    EXPECT_EQ(a.lastSeen, 100);
    EXPECT_EQ(a.missedScans, 1);
    EXPECT_FALSE(a.gone);
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.2", kB)}, 300, 2));
    EXPECT_TRUE(state.hosts.at(kA).gone);
    EXPECT_EQ(state.hosts.at(kA).missedScans, 2);
    // A gone host is not touched again until it is seen.
    const Derivation quiet = DeriveChanges(state, {Row("10.0.0.2", kB)}, 400, 2);
    EXPECT_EQ(quiet.hosts.size(), 1u);
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.3", kA, "")}, 500, 2));
    EXPECT_EQ(state.hosts.at(kA).firstSeen, 100);
    EXPECT_EQ(state.hosts.at(kA).lastSeen, 500);
    EXPECT_EQ(state.hosts.at(kA).hostName, "") << "a name belongs to the address it was found at";
    EXPECT_EQ(state.hosts.at(kA).ip, "10.0.0.3");
    EXPECT_EQ(state.addresses.at("10.0.0.1").mac, kA);
    EXPECT_EQ(state.addresses.at("10.0.0.3").since, 500);
}

TEST(LocallyAdministered, ReadsBitOneOfTheFirstByte) {
    for (const char* mac : {"0200-0000-0000", "0e00-0000-0000", "fa00-0000-0000", "FE00-0000-0000",
                            "0300-0000-0000"}) {
        EXPECT_TRUE(IsLocallyAdministered(mac)) << mac;
    }
    for (const char* mac :
         {"0000-0000-0000", "0150-5600-0000", "fc00-0000-0000", "", "0", "0g00-0000-0000"}) {
        EXPECT_FALSE(IsLocallyAdministered(mac)) << mac;
    }
}

}  // namespace
}  // namespace nodulex::history
