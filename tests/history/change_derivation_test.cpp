// Change derivation over sequences of scans, as a site's history sees them.
#include "history/change_derivation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nodulex::history {
namespace {

// Feeds made-up scans through DeriveChanges and checks which changes come out and what the stored
// state then holds. The table-driven part turns each change into a line of text and compares the
// lists scan by scan; the plain tests read the derivation and the state's fields directly. In
// both, DeriveChanges compares a scan with the SiteState so far and returns a Derivation, and
// ApplyDerivation then writes that into the state, so a scan means something only after the ones
// before it were applied. The last tests cover JudgeScan, which marks a scan record as doubtful,
// and the bit test behind `random`.
constexpr char kA[] = "0050-5600-000a";
constexpr char kB[] = "0050-5600-000b";
constexpr char kC[] = "0050-5600-000c";
constexpr char kRandom[] = "02aa-bbcc-0001";   // locally administered
constexpr char kRandom2[] = "0eaa-bbcc-0002";  // so is this one (0x0e has bit 1)
// Scan i of a table case is seen at kFirstScan + i * kInterval, so the third one is at
// 1'700'000'600. The longest case has nine scans and spans 2400 seconds, far below the day at
// which a gap counts as a clock step.
constexpr Seconds kFirstScan = 1'700'000'000;
constexpr Seconds kInterval = 300;

// An empty `mac` makes a row known by its address alone, and an empty `ip` one that names no
// address. The host name comes before the NetBIOS name here, while Describe prints them the other
// way round.
ScanRow Row(const char* ip, const char* mac, const char* hostName = "", const char* netbios = "") {
    ScanRow row;
    row.ip = ip;
    row.mac = mac;
    row.hostName = hostName;
    row.netbiosName = netbios;
    return row;
}

// A row whose address other MACs answered for too.
ScanRow Heard(ScanRow row, std::vector<const char*> macs) {
    // The row's own MAC stays in `row.mac` and may be repeated in this list: one case passes {kA,
    // kB} for a row of kB and expects no further conflict from it.
    for (const char* mac : macs) {
        // The vendor text is built from the MAC so that a test can tell whose vendor reached a
        // host; the conflict test below looks for "maker of " plus kB.
        row.alsoAnswered.push_back({mac, std::string("maker of ") + mac});
    }
    return row;
}

// A station the watch heard, with what its DHCP request said of it.
ScanRow Said(const char* ip, const char* mac, const char* dhcpName = "",
             const char* vendorClass = "") {
    // Starting from Row leaves the host and NetBIOS names empty, so what a case sees of a DHCP
    // name cannot have come from those fields.
    ScanRow row = Row(ip, mac);
    row.dhcpName = dhcpName;
    row.vendorClass = vendorClass;
    return row;
}

// An area of the 10.0.0.0/24 test addresses; `failure` empty: it looked.
std::vector<SweptArea> Area(const char* failure) {
    return {{"eth1", failure, {{0x0a000001, 0x0a0000fe}}}};
}

// A change in one line: kind, identity, address, and what it was before.
std::string Describe(const Change& c, bool names = false) {
    // Both spaces are written even when a part is empty. A station heard without an address
    // therefore gives "random 02aa-bbcc-0001 " with a space at the end, and the expected text has
    // to carry it.
    std::string text = std::string(ChangeKindName(c.kind)) + " " + c.identity + " " + c.ip;
    if (!c.oldMac.empty()) {
        text += " was " + c.oldMac;
    }
    if (!c.oldIp.empty()) {
        text += " from " + c.oldIp;
    }
    // The answers are written in the order the change holds them, so the expected texts also fix
    // that order: the MAC of the row first, then the others.
    for (const Answer& answer : c.answers) {
        // The first answer is recognised by its address in memory, so the loop has to go by
        // reference. With a copy the comparison would fail for each element and " answers " would
        // never be written.
        text += (&answer == &c.answers.front() ? " answers " : ",") + answer.mac;
    }
    // Names are left out by default to keep the expected lines short; a case about names turns
    // them on for its whole sequence.
    if (names) {
        text += " names " + c.netbiosName + "/" + c.hostName;
    }
    // Both name pairs are written in full, so the half that did not change shows on both sides, as
    // in "PC1/pc1.lan -> PC1/desk.lan". The mDNS name is not part of this text; a rename by that
    // name is checked on the Change itself in a later test.
    if (c.kind == ChangeKind::kRenamed) {
        text += " " + c.oldNetbiosName + "/" + c.oldHostName + " -> " + c.netbiosName + "/" +
                c.hostName;
    }
    return text;
}

// One sequence of scans for one site. `scans`, `changes` and `areas` share the scan's index, and
// an empty inner list means no rows or no changes for that scan. The cases fill the members by
// position or by designator, and both depend on the order of declaration, so a new member belongs
// at the end with a default value.
struct Case {
    // Becomes part of the GoogleTest test name, so it has to be unique in the table and made of
    // letters and digits, without spaces or punctuation.
    const char* name;
    std::vector<std::vector<ScanRow>> scans;
    std::vector<std::vector<std::string>> changes;  // per scan
    // How many scans in a row must miss a host before it is `gone`. The cases that keep the
    // default expect it at the third miss: seen in scan 1, missed in 2, 3 and 4, `gone` in 4.
    int goneAfter = kDefaultGoneAfter;
    std::vector<std::vector<SweptArea>> areas = {};  // per scan, where given
    bool names = false;                              // the changes show the host's names
    // These indices count from 0, while a failure message counts scans from 1: {4, 5} marks the
    // fifth and sixth records.
    std::vector<std::size_t> watch = {};             // the records heard by the watch
};

// Holds no state of its own. Each case builds its SiteState inside the test body, so no history
// passes from one case to the next.
class Derivations : public testing::TestWithParam<Case> {};

// Plays one case from an empty state: derive a scan's changes, compare them as text, apply them,
// go on to the next scan.
TEST_P(Derivations, GiveEachScansChanges) {
    const Case& c = GetParam();
    // Has to stop the test rather than just note a failure, because the loop runs over `scans` and
    // uses the same index in `changes`.
    ASSERT_EQ(c.scans.size(), c.changes.size());
    SiteState state;
    for (std::size_t i = 0; i < c.scans.size(); ++i) {
        const Seconds seen = kFirstScan + static_cast<Seconds>(i) * kInterval;
        // Decides how the record is handed over. The watch listens and sweeps nothing, so its
        // records go in without areas and with the last argument true.
        const bool watch = std::find(c.watch.begin(), c.watch.end(), i) != c.watch.end();
        // A scan without an entry in `areas` gets one area that looked. That matters for empty
        // scans: a host absent from an area that looked is missed, while under Area("no carrier")
        // the same absence counts for nothing.
        const Derivation d = DeriveChanges(state, c.scans[i], seen, c.goneAfter,
                                           watch                ? std::vector<SweptArea>{}
                                           : i < c.areas.size() ? c.areas[i]
                                                                : Area(""),
                                           watch);
        std::vector<std::string> got;
        // The order of the changes is part of what is checked, because the lists are compared
        // element by element. A swap, for instance, expects `moved` before `mac-changed` at each
        // address.
        for (const Change& change : d.changes) {
            got.push_back(Describe(change, c.names));
        }
        // A mismatch does not end the loop, so one run shows each scan of the sequence that
        // differs.
        EXPECT_EQ(got, c.changes[i]) << "scan " << i + 1;
        // Has to come after the comparison and before the next scan. Without it each scan would
        // meet an empty state and report its hosts as new again.
        ApplyDerivation(state, d);
    }
}

// Two cases here differ just in timing. With the MACs A, B, A, B, A, A, A, B at one address, scan
// 2 is `mac-changed`, and A's quick return in scan 3 makes it a `conflict`, reported once. B is
// missed in scans 5, 6 and 7, which makes it `gone` and ends the episode, so scan 8 is `back` and
// `mac-changed` again. With A, B, B, B, A the new MAC stayed for three scans, so the return of A
// is a plain `mac-changed`.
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
             {{"new 0050-5600-000a 10.0.0.1"}, {"new 0050-5600-000b 10.0.0.1"}}},
        Case{"TwoMacsAnsweringForOneAddressAreOneConflictAndNeitherIsGoneWhileBothAnswer",
             {{Row("10.0.0.1", kA)},
              {Heard(Row("10.0.0.1", kB), {kA})},
              {Heard(Row("10.0.0.1", kB), {kA, kB})},
              {Heard(Row("10.0.0.1", kA), {kB})},
              {Heard(Row("10.0.0.1", kB), {kA})}},
             {{"new 0050-5600-000a 10.0.0.1"},
              {"new 0050-5600-000b 10.0.0.1",
               "conflict 0050-5600-000b 10.0.0.1 answers 0050-5600-000b,0050-5600-000a"},
              {},
              {},
              {}}},
        Case{"AMacHeardOnlyBesideTheKeptOneIsAHostAndAThirdOneJoiningIsAConflictAgain",
             {{Heard(Row("10.0.0.1", kA), {kB})},
              {Heard(Row("10.0.0.1", kA), {kB})},
              {Heard(Row("10.0.0.1", kA), {kC, kRandom})}},
             {{"new 0050-5600-000a 10.0.0.1",
               "conflict 0050-5600-000a 10.0.0.1 answers 0050-5600-000a,0050-5600-000b",
               "new 0050-5600-000b 10.0.0.1"},
              {},
              {"conflict 0050-5600-000a 10.0.0.1 answers "
               "0050-5600-000a,0050-5600-000c,02aa-bbcc-0001",
               "new 0050-5600-000c 10.0.0.1", "random 02aa-bbcc-0001 10.0.0.1"}}},
        Case{"AnIntruderAnsweringForAnotherAddressStaysAtItsOwn",
             {{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
              {Heard(Row("10.0.0.1", kA), {kB}), Row("10.0.0.2", kB)}},
             {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.0.0.2"},
              {"conflict 0050-5600-000a 10.0.0.1 answers 0050-5600-000a,0050-5600-000b"}}},
        Case{"AFlipFlopIsOneConflictPerEpisodeAndTheEpisodeEndsAfterGoneAfterScansOfOneMac",
             {{Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kB)},
              {Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kB)},
              {Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kB)}},
             {{"new 0050-5600-000a 10.0.0.1"},
              {"new 0050-5600-000b 10.0.0.1",
               "mac-changed 0050-5600-000b 10.0.0.1 was 0050-5600-000a"},
              {"conflict 0050-5600-000a 10.0.0.1 answers 0050-5600-000a,0050-5600-000b"},
              {},
              {},
              {},
              {"gone 0050-5600-000b 10.0.0.1"},
              {"back 0050-5600-000b 10.0.0.1",
               "mac-changed 0050-5600-000b 10.0.0.1 was 0050-5600-000a"}}},
        Case{"AChangeThatStaysIsMacChangedEachTimeAndNoFlipFlop",
             {{Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kB)},
              {Row("10.0.0.1", kB)},
              {Row("10.0.0.1", kB)},
              {Row("10.0.0.1", kA)}},
             {{"new 0050-5600-000a 10.0.0.1"},
              {"new 0050-5600-000b 10.0.0.1",
               "mac-changed 0050-5600-000b 10.0.0.1 was 0050-5600-000a"},
              {},
              {"gone 0050-5600-000a 10.0.0.1"},
              {"back 0050-5600-000a 10.0.0.1",
               "mac-changed 0050-5600-000a 10.0.0.1 was 0050-5600-000b"}}},
        Case{"HostsOfAnAreaThatCouldNotLookAreNeitherMissedNorGoneNorBack",
             {{Row("10.0.0.1", kA), Row("10.9.0.1", kB)}, {}, {}, {}, {}, {Row("10.0.0.1", kA)}},
             {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.9.0.1"},
              {},
              {},
              {"gone 0050-5600-000b 10.9.0.1"},
              {},
              {}},
             kDefaultGoneAfter,
             {Area(""), Area("no carrier"), Area("no carrier"), Area("down"), Area("down"),
              Area("")}},
        Case{"AHostAtAnotherAddressHasTheNamesFoundThereOrNone",
             {{Row("10.0.0.1", kA, "a.lan", "A"), Row("10.0.0.2", kB, "b.lan")},
              {Row("10.0.0.1", kA, "", ""), Row("10.0.0.3", kB)},
              {Row("10.0.0.1", kA), Row("10.0.0.3", kB)},
              {Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kA)},
              {Row("10.0.0.1", kA), Row("10.0.0.4", kB)}},
             {{"new 0050-5600-000a 10.0.0.1 names A/a.lan",
               "new 0050-5600-000b 10.0.0.2 names /b.lan"},
              {"moved 0050-5600-000b 10.0.0.3 from 10.0.0.2 names /"},
              {},
              {},
              {},
              {"gone 0050-5600-000b 10.0.0.3 names /"},
              {"back 0050-5600-000b 10.0.0.4 names /",
               "moved 0050-5600-000b 10.0.0.4 from 10.0.0.3 names /"}},
             kDefaultGoneAfter,
             {},
             true},
        Case{"LoopbackRowsAreNoHostsOfTheLan",
             {{Row("127.0.0.1", ""), Row("127.0.1.1", kC), Row("10.0.0.1", kA)}, {}, {}, {}},
             {{"new 0050-5600-000a 10.0.0.1"}, {}, {}, {"gone 0050-5600-000a 10.0.0.1"}}},
        // Records heard by the watch between scans.
        Case{.name = "TheWatchHearsANewMacAndAGoneHostBackWithOrWithoutAnAddress",
             .scans = {{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
                       {Row("10.0.0.1", kA)},
                       {Row("10.0.0.1", kA)},
                       {Row("10.0.0.1", kA)},
                       {Said("", kB, "phone-anna"), Said("10.0.0.3", kC)},
                       {Said("", kRandom)}},
             .changes = {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.0.0.2"},
                         {},
                         {},
                         {"gone 0050-5600-000b 10.0.0.2"},
                         {"back 0050-5600-000b 10.0.0.2", "new 0050-5600-000c 10.0.0.3"},
                         {"random 02aa-bbcc-0001 "}},
             .watch = {4, 5}},
        Case{.name = "TheWatchMissesNoHostAndTheScansAroundItCountTheirMissesAsUsual",
             .scans = {{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
                       {Said("10.0.0.1", kA)},
                       {Said("10.0.0.1", kA)},
                       {Row("10.0.0.1", kA)},
                       {Said("10.0.0.2", kB)},
                       {Row("10.0.0.1", kA)},
                       {Said("10.0.0.1", kA)},
                       {Row("10.0.0.1", kA)},
                       {Row("10.0.0.1", kA)}},
             .changes = {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.0.0.2"},
                         {},
                         {},
                         {},
                         {},
                         {},
                         {},
                         {},
                         {"gone 0050-5600-000b 10.0.0.2"}},
             .watch = {1, 2, 4, 6}},
        Case{
            .name = "AMacClaimingTheAddressOfAHostThatIsThereIsAConflictOncePerEpisode",
            .scans = {{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
                      {Said("10.0.0.1", kC)},
                      {Said("10.0.0.1", kC)},
                      {Said("10.0.0.1", kA)},
                      {Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
                      {Said("10.0.0.2", kC)}},
            .changes = {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.0.0.2"},
                        {"new 0050-5600-000c 10.0.0.1",
                         "conflict 0050-5600-000c 10.0.0.1 answers 0050-5600-000c,0050-5600-000a"},
                        {},
                        {},
                        {},
                        {"moved 0050-5600-000c 10.0.0.2 from 10.0.0.1",
                         "conflict 0050-5600-000c 10.0.0.2 answers 0050-5600-000c,0050-5600-000b"}},
            .watch = {1, 2, 3, 5}},
        Case{.name = "TwoRowsOfOneRecordClaimingOneAddressAreAConflict",
             .scans = {{Row("10.0.0.1", kA)}, {Said("10.0.0.5", kB), Said("10.0.0.5", kC)}},
             .changes = {{"new 0050-5600-000a 10.0.0.1"},
                         {"new 0050-5600-000b 10.0.0.5",
                          "conflict 0050-5600-000b 10.0.0.5 answers 0050-5600-000b,0050-5600-000c",
                          "new 0050-5600-000c 10.0.0.5"}},
             .watch = {1}},
        Case{.name = "AHostHeardAtAFreeAddressHasMovedAndAnAddressItLeftIsFree",
             .scans = {{Row("10.0.0.1", kA), Row("10.0.0.2", kB)},
                       {Said("10.0.0.9", kA)},
                       {Said("10.0.0.1", kB)}},
             .changes = {{"new 0050-5600-000a 10.0.0.1", "new 0050-5600-000b 10.0.0.2"},
                         {"moved 0050-5600-000a 10.0.0.9 from 10.0.0.1"},
                         {"moved 0050-5600-000b 10.0.0.1 from 10.0.0.2",
                          "mac-changed 0050-5600-000b 10.0.0.1 was 0050-5600-000a"}},
             .watch = {1, 2}}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

// Follows kA through its life with a limit of two misses: seen at 100, missed at 200 and 300, and
// found at another address at 500.
TEST(DerivationState, KeepsFirstSeenAndCountsMissedScansUntilGone) {
    SiteState state;
    // The derivation is finished before ApplyDerivation starts to run, so passing `state` to both
    // in one statement still derives from the state as it was before this scan.
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.1", kA, "pc1")}, 100, 2));
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.2", kB)}, 200, 2));
    const HostState& a = state.hosts.at(kA);
    EXPECT_EQ(a.firstSeen, 100);
    EXPECT_EQ(a.lastSeen, 100);
    // The scan at 200 looked and did not find kA. One miss is below the limit of 2, so it is
    // counted and no `gone` follows yet.
    EXPECT_EQ(a.missedScans, 1);
    EXPECT_FALSE(a.gone);
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.2", kB)}, 300, 2));
    EXPECT_TRUE(state.hosts.at(kA).gone);
    // The count has reached the limit of 2, and that same scan set `gone`.
    EXPECT_EQ(state.hosts.at(kA).missedScans, 2);
    // A gone host is not touched again until it is seen.
    const Derivation quiet = DeriveChanges(state, {Row("10.0.0.2", kB)}, 400, 2);
    // The one host in this derivation is kB, which was seen. If kA were listed too, a host long
    // gone would be written again at each scan.
    EXPECT_EQ(quiet.hosts.size(), 1u);
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.3", kA, "")}, 500, 2));
    // Being gone does not end a host's record: its return at 500 goes on with the first-seen time
    // of 100.
    EXPECT_EQ(state.hosts.at(kA).firstSeen, 100);
    EXPECT_EQ(state.hosts.at(kA).lastSeen, 500);
    EXPECT_EQ(state.hosts.at(kA).hostName, "") << "a name belongs to the address it was found at";
    EXPECT_EQ(state.hosts.at(kA).ip, "10.0.0.3");
    // The address kA has left still remembers it as its last MAC. Another MAC that turns up there
    // later can thus be reported as `mac-changed`, as the last case of the table expects.
    EXPECT_EQ(state.addresses.at("10.0.0.1").mac, kA);
    // Counted from the scan at 500, the first to find kA at this address.
    EXPECT_EQ(state.addresses.at("10.0.0.3").since, 500);
}

// Mixes scans with watch records in one state, with a limit of three misses. A record can matter
// in two ways: through the changes it reports, and through `quiet`, which is true when nothing but
// last-seen times moves on.
TEST(DerivationState, TheWatchKeepsDhcpNamesPerHostAndTellsAQuietRecordFromNews) {
    SiteState state;
    ApplyDerivation(state,
                    DeriveChanges(state, {Row("10.0.0.1", kA), Row("10.0.0.2", kB)}, 100, 3));
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.1", kA)}, 200, 3));
    // The check further down that hearing kB resets its count would prove nothing if the count
    // were still 0 here, so the test stops if it is.
    ASSERT_EQ(state.hosts.at(kB).missedScans, 1);

    // A DHCP request names no address of its own: the host stays where it was.
    const Derivation named =
        DeriveChanges(state, {Said("", kB, "phone-anna", "android-dhcp-14")}, 250, 3, {}, true);
    // Hearing a host that is not gone is no change, and neither is its first DHCP name. That the
    // name has to be stored shows in `quiet` alone.
    EXPECT_TRUE(named.changes.empty());
    // The record gave no address, so no address entry may be written for it.
    EXPECT_TRUE(named.addresses.empty());
    EXPECT_FALSE(named.quiet) << "a DHCP name first heard is news to keep";
    ApplyDerivation(state, named);
    const HostState& b = state.hosts.at(kB);
    EXPECT_EQ(b.ip, "10.0.0.2");
    EXPECT_EQ(b.dhcpName, "phone-anna");
    EXPECT_EQ(b.vendorClass, "android-dhcp-14");
    EXPECT_EQ(b.lastSeen, 250);
    EXPECT_EQ(b.missedScans, 0) << "it was heard";
    // kA is not in the watch's record, yet no miss is counted against it. The watch hears whoever
    // happens to speak, so silence says nothing about a host.
    EXPECT_EQ(state.hosts.at(kA).missedScans, 0);
    EXPECT_EQ(state.hosts.at(kA).lastSeen, 200) << "a host the record does not name is untouched";

    // The same again, and a host heard at its own address: only last-seen times.
    const Derivation again =
        DeriveChanges(state, {Said("", kB, "phone-anna"), Said("10.0.0.1", kA)}, 260, 3, {}, true);
    // This record carries no vendor class, although one is stored for kB. An empty value counts as
    // not heard rather than as a difference, so the record stays quiet.
    EXPECT_TRUE(again.quiet);
    // A quiet record still lists both hosts, because their last-seen times have to move on to 260.
    EXPECT_EQ(again.hosts.size(), 2u);
    ApplyDerivation(state, again);
    // A clock set back moves no sighting back, and the record is news then.
    const Derivation stepped = DeriveChanges(state, {Said("10.0.0.1", kA)}, 10, 3, {}, true);
    // This derivation is not applied, so the steps below go on from the state as it was at 260.
    EXPECT_FALSE(stepped.quiet);
    // The record's time is 10 and the stored one 260; the later of the two is kept.
    EXPECT_EQ(stepped.hosts.at(0).lastSeen, 260);
    // A scan finds no DHCP name: the one heard is kept, and changing it is no `renamed`.
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.2", kB)}, 300, 3));
    EXPECT_EQ(state.hosts.at(kB).dhcpName, "phone-anna");
    EXPECT_TRUE(
        DeriveChanges(state, {Said("", kB, "phone-bob")}, 310, 3, {}, true).changes.empty());
    // Compare the quiet record above, where kA was heard at the same address with no miss to
    // clear.
    EXPECT_FALSE(DeriveChanges(state, {Said("10.0.0.1", kA)}, 320, 3, {}, true).quiet)
        << "a host that had missed a scan was heard: its count goes back to 0";
}

// A row with what multicast DNS, DNS-SD and the IPv6 neighbours told of it.
ScanRow Found(const char* ip, const char* mac, Discovery discovery) {
    // Leaves the host and NetBIOS names empty, so a `renamed` in the test below can come from
    // nothing but the mDNS name.
    ScanRow row = Row(ip, mac);
    row.discovery = std::move(discovery);
    return row;
}

// Takes one host through scans and watch records to show, for each part of its Discovery, when a
// value is kept, replaced or dropped. `d` is used again at each step, and the steps build on each
// other through ApplyDerivation.
TEST(DerivationState, DiscoveryFollowsTheNamesRulesAndAnotherMdnsNameIsRenamed) {
    // The braces give the mDNS name, the services, the kind and the IPv6 addresses, in that order.
    // An empty part means that nothing was found for it, so {"printer-3f.local", {}, "", {}} found
    // a name and nothing else.
    const Discovery printer{
        "printer-2f.local", {{"_ipp._tcp", "Printer 2F"}}, "printer", {"fe80::250:56ff:fe00:a"}};
    SiteState state;
    Derivation d = DeriveChanges(state, {Found("10.0.0.1", kA, printer)}, 100, 3);
    // Stops the test if there is no change, since the next line reads the first element.
    ASSERT_EQ(d.changes.size(), 1u);
    EXPECT_EQ(d.changes[0].mdnsName, "printer-2f.local") << "every change carries the mDNS name";
    ApplyDerivation(state, d);
    EXPECT_EQ(state.hosts.at(kA).discovery, printer);

    // Nothing found at the same address: all of it kept, over two scans.
    for (const Seconds at : {200, 300}) {
        // A plain Row has an empty Discovery. The second round meets what the first one stored, so
        // it would show a value that survives one empty scan but not two.
        d = DeriveChanges(state, {Row("10.0.0.1", kA)}, at, 3);
        EXPECT_TRUE(d.changes.empty());
        ApplyDerivation(state, d);
        EXPECT_EQ(state.hosts.at(kA).discovery, printer) << at;
    }

    // Another mDNS name is `renamed`, with the one before; the services it did not find stay.
    d = DeriveChanges(state, {Found("10.0.0.1", kA, {"printer-3f.local", {}, "", {}})}, 400, 3);
    ASSERT_EQ(d.changes.size(), 1u);
    EXPECT_EQ(d.changes[0].kind, ChangeKind::kRenamed);
    EXPECT_EQ(d.changes[0].mdnsName, "printer-3f.local");
    EXPECT_EQ(d.changes[0].oldMdnsName, "printer-2f.local");
    // The host has no DNS name before or after, so the mDNS name alone is what made this a
    // `renamed`.
    EXPECT_EQ(d.changes[0].oldHostName, "");
    ApplyDerivation(state, d);
    // Each part is judged by itself: the new name replaced the old one, while the empty services
    // and kind of the same row left the stored ones in place.
    EXPECT_EQ(state.hosts.at(kA).discovery.services, printer.services);
    EXPECT_EQ(state.hosts.at(kA).discovery.kind, "printer");

    // The watch hears an announcement at no address of its own: the same rules, news once.
    const Discovery announced{"", {{"_ipps._tcp", "Printer 3F"}}, "printer", {}};
    d = DeriveChanges(state, {Found("", kA, announced)}, 450, 3, {}, true);
    EXPECT_TRUE(d.changes.empty());
    EXPECT_FALSE(d.quiet) << "services first heard are news to keep";
    ApplyDerivation(state, d);
    // A list that was found replaces the stored one as a whole. The _ipp._tcp service is gone
    // here, not joined with the new _ipps._tcp.
    EXPECT_EQ(state.hosts.at(kA).discovery.services, announced.services);
    EXPECT_EQ(state.hosts.at(kA).discovery.mdnsName, "printer-3f.local");
    // The same announcement once more adds nothing to the state; without this, a device repeating
    // itself would be news each time.
    EXPECT_TRUE(DeriveChanges(state, {Found("", kA, announced)}, 460, 3, {}, true).quiet);

    // At another address without them the host has no mDNS name, services or kind; its IPv6
    // addresses belong to the MAC and stay until some are found.
    d = DeriveChanges(state, {Row("10.0.0.9", kA)}, 500, 3);
    ApplyDerivation(state, d);
    EXPECT_EQ(state.hosts.at(kA).discovery, (Discovery{"", {}, "", printer.ipv6}));
    d = DeriveChanges(state, {Found("10.0.0.9", kA, {"", {}, "", {"fd00::a", "fe80::a"}})}, 600, 3);
    ApplyDerivation(state, d);
    // The new list takes the place of the old one, so fe80::250:56ff:fe00:a is no longer kept, and
    // the order found is the order stored.
    EXPECT_EQ(state.hosts.at(kA).discovery.ipv6, (std::vector<std::string>{"fd00::a", "fe80::a"}));
    // The first mDNS name found is no `renamed`.
    EXPECT_TRUE(DeriveChanges(state, {Found("10.0.0.9", kA, {"nas.local", {}, "", {}})}, 700, 3)
                    .changes.empty());
}

// The first scan is at 1000 and the second at 400, as if the clock had been set back 600 seconds
// between them.
TEST(DerivationState, AClockSetBackNeverMovesASightingBackAndANameNotFoundAtTheSameAddressStays) {
    SiteState state;
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.1", kA, "a.lan")}, 1000, 3));
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.1", kA, "")}, 400, 3));
    const HostState& a = state.hosts.at(kA);
    EXPECT_EQ(a.firstSeen, 1000);
    // The sighting at 400 is accepted, but the later time already stored wins.
    EXPECT_EQ(a.lastSeen, 1000);
    EXPECT_EQ(a.hostName, "a.lan");
    // The two times part here. `lastScan` follows the clock, so the next gap is measured from 400,
    // while the history's own time stays at 1000.
    EXPECT_EQ(state.lastScan, 400);
    EXPECT_EQ(state.historyTime, 1000) << "a clock set back does not turn the history's time back";
    // A host whose stored times went wrong before is put right at its next sighting.
    state.hosts.at(kA).lastSeen = 10;
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.1", kA)}, 500, 3));
    // Neither the stored 10 nor the scan's 500 is kept, as both lie before the first sighting. The
    // result is 1000, equal to `firstSeen`, so a host is not last seen before it was first seen.
    EXPECT_EQ(state.hosts.at(kA).lastSeen, 1000);
}

// Retention counts back from the history's time: the clock's, held where it was when the clock
// stepped until the clock has kept steady for a day.
TEST(DerivationState, TheHistorysTimeHoldsAtAClockStepUntilTheClockKeptSteadyForADay) {
    const Seconds day = kSecondsPerDay;
    const Seconds t = kFirstScan;
    // Each pair is a scan's start and the history time expected for it. In the sixth row the clock
    // moved 0.6 days since the fifth, so the held t + 600 grows by the same amount. In the last
    // row 1.2 days have passed since the step back at t + 900, so the history takes the clock's
    // time again and gains the missing 300 seconds. `day * 6 / 10` has to multiply first, because
    // 6 / 10 alone is 0 in whole numbers.
    const std::vector<std::pair<Seconds, Seconds>> scans = {
        {t, t},                          // the first scan
        {t + 300, t + 300},              // the clock goes on
        {t + 100 * day, t + 300},        // 100 days ahead: held
        {t + 100 * day + 300, t + 600},  // moved on by the time between scans
        {t + 900, t + 600},              // back: held again
        {t + 900 + day * 6 / 10, t + 600 + day * 6 / 10},
        {t + 900 + day * 12 / 10, t + 900 + day * 12 / 10},  // steady for a day: the clock's
    };
    SiteState state;
    for (const auto& [started, historyTime] : scans) {
        const Derivation d = DeriveChanges(state, {Row("10.0.0.1", kA)}, started, 3);
        // Both sides are given relative to `t`, so a failure prints small offsets instead of
        // ten-digit times.
        EXPECT_EQ(d.historyTime - t, historyTime - t) << "scan at " << started - t;
        // Each row of the table continues from the one before, because the held time and the time
        // of the last scan are carried in the state.
        ApplyDerivation(state, d);
    }
}

// Uses a limit of two scans: both MACs answer at 100, then kA alone at 200 and 300, which is just
// enough to end the conflict.
TEST(DerivationState, AnAddressInConflictKeepsItsMacsUntilOneAnswersAloneForGoneAfterScans) {
    SiteState state;
    ApplyDerivation(state, DeriveChanges(state, {Heard(Row("10.0.0.1", kA), {kB})}, 100, 2));
    // The MAC of the row comes first and the other answers follow.
    EXPECT_EQ(state.addresses.at("10.0.0.1").conflict, (std::vector<std::string>{kA, kB}));
    // kB never had a row of its own. Answering beside kA is enough to make it a host at this
    // address.
    EXPECT_EQ(state.hosts.at(kB).ip, "10.0.0.1");
    EXPECT_EQ(state.hosts.at(kB).vendor, std::string("maker of ") + kB);
    ApplyDerivation(state, DeriveChanges(state, {Row("10.0.0.1", kA)}, 200, 2));
    // One scan with a single MAC is below the limit of 2. Ending the conflict here would report it
    // anew if kB answered again in the next scan.
    EXPECT_FALSE(state.addresses.at("10.0.0.1").conflict.empty());
    const Derivation last = DeriveChanges(state, {Row("10.0.0.1", kA)}, 300, 2);
    ApplyDerivation(state, last);
    EXPECT_TRUE(state.addresses.at("10.0.0.1").conflict.empty());
    // The same two scans that ended the conflict were also kB's two misses.
    EXPECT_TRUE(state.hosts.at(kB).gone);
    // A quiet address is written no more.
    EXPECT_TRUE(DeriveChanges(state, {Row("10.0.0.1", kA)}, 400, 2).addresses.empty());
}

// In the cases below a row in section 0 is the machine's own and does not count as a host found,
// while a row in section 1 does.
ScanRow InSection(ScanRow row, int section) {
    row.section = section;
    return row;
}

SiteState SeenAt(Seconds lastScan, int hosts) {
    SiteState state;
    state.lastScan = lastScan;
    state.historyTime = lastScan;
    for (int i = 1; i <= hosts; ++i) {
        HostState host;
        // Adding 10 keeps the number at two digits, so the identity has the length of a MAC: host
        // 3 is 0050-5600-0013. That holds up to 89 hosts.
        host.identity = "0050-5600-00" + std::to_string(10 + i);
        host.ip = "10.0.0." + std::to_string(i);
        state.hosts[host.identity] = host;
    }
    return state;
}

// Checks the two verdicts JudgeScan writes into a scan record: whether the clock stepped since the
// last scan, and whether an area that seemed to work should count as failed.
TEST(JudgeScan, MarksAClockThatSteppedAndAnAreaThatFoundNoneOfItsManyHosts) {
    struct Judged {
        const char* name;
        Seconds lastScan;
        Seconds started;
        int hostsBefore;
        std::vector<ScanRow> rows;
        bool stepped;
        std::string failure;
    };
    const Seconds t = kFirstScan;
    // The cases sit on both sides of each limit. A gap of exactly one day is no step, but one
    // second more is, and so is a start one second before the last scan. Five hosts known and none
    // found is a failure; with four it is not. In the last case the row carries kA, which is the
    // identity of none of the stored hosts, and finding it still clears the area.
    const std::vector<Judged> cases = {
        {"the first scan", 0, t, 0, {}, false, ""},
        {"an hour later", t, t + 3600, 0, {}, false, ""},
        {"a day later", t, t + kSecondsPerDay, 0, {}, false, ""},
        {"more than a day later", t, t + kSecondsPerDay + 1, 0, {}, true, ""},
        {"a second before", t, t - 1, 0, {}, true, ""},
        {"five hosts and none found",
         t,
         t + 60,
         5,
         {},
         false,
         "found none of the 5 hosts seen at the previous scan"},
        {"four hosts and none found", t, t + 60, 4, {}, false, ""},
        {"only the machine's own address found",
         t,
         t + 60,
         5,
         {InSection(Row("10.0.0.1", kA), 0)},
         false,
         "found none of the 5 hosts seen at the previous scan"},
        {"one of five found", t, t + 60, 5, {InSection(Row("10.0.0.3", kA), 1)}, false, ""},
    };
    for (const Judged& c : cases) {
        // The checks in the loop are the same for each case, so the trace is what names the
        // failing one.
        SCOPED_TRACE(c.name);
        ScanRecord scan{"lab", c.started, c.started + 5, "", c.rows, Area(""), false};
        // The verdict is written into `scan` itself, so the record is built afresh for each case.
        JudgeScan(SeenAt(c.lastScan, c.hostsBefore), scan);
        EXPECT_EQ(scan.clockStepped, c.stepped);
        EXPECT_EQ(scan.areas.front().failure, c.failure);
    }
    // An area that failed keeps its own reason; one gone or missed before is not counted.
    SiteState state = SeenAt(kFirstScan, 6);
    state.hosts.begin()->second.gone = true;
    // Of the six hosts one is gone and one had already missed a scan. Four are left that the
    // previous scan saw, one below the five needed, so the empty result is accepted.
    std::next(state.hosts.begin())->second.missedScans = 1;
    ScanRecord scan{"lab", kFirstScan + 60, kFirstScan + 65, "", {}, Area(""), false};
    JudgeScan(state, scan);
    EXPECT_EQ(scan.areas.front().failure, "");
    scan.areas = Area("no carrier");
    // Here all six hosts count and none was found, so the area would get the "found none" text if
    // it had no reason already. A fresh state is used because the one above has too few hosts to
    // show this.
    JudgeScan(SeenAt(kFirstScan, 6), scan);
    EXPECT_EQ(scan.areas.front().failure, "no carrier");
}

// The bit asked for has the value 0x02 in the first byte, the mark of a locally administered MAC,
// which is how randomised addresses are told from a maker's own.
TEST(LocallyAdministered, ReadsBitOneOfTheFirstByte) {
    // The other bits must not matter: 0xfa is 1111 1010 and has the bit, 0x03 has bit 0 set as
    // well, and FE shows that upper-case digits are read too.
    for (const char* mac : {"0200-0000-0000", "0e00-0000-0000", "fa00-0000-0000", "FE00-0000-0000",
                            "0300-0000-0000"}) {
        EXPECT_TRUE(IsLocallyAdministered(mac)) << mac;
    }
    // 0x01 and 0xfc (1111 1100) have other bits set but not this one. The last three are no
    // readable first byte: empty, one digit short, and with a letter that is no hex digit. They
    // give false, so a row without a MAC is not taken for a randomised one.
    for (const char* mac :
         {"0000-0000-0000", "0150-5600-0000", "fc00-0000-0000", "", "0", "0g00-0000-0000"}) {
        EXPECT_FALSE(IsLocallyAdministered(mac)) << mac;
    }
}

}  // namespace
}  // namespace nodulex::history
