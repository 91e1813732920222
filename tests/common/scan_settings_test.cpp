/*
 * Checks how the scan settings are saved to a profile, loaded back and clamped. Keys() is the
 * central table: it ties each key name to the size and bytes of its field, and the tests use it to
 * compare records, build profiles and run one case per key. SettingsFile gives each test a folder
 * with a profile and a per-user profile of its own. LoadSettings is tested in two forms: the
 * console form puts the interface keys into the record, the daemon form puts them into a separate
 * RequestedInterfaces and also copies the window position to the user profile. The clamp tests at
 * the end need no file.
 */
#include "common/scan_settings.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/profile_store.h"
#include "tests/common/profile_fixtures.h"

namespace nodulex {
namespace {

using ::nodulex::testing::Bytes;
using ::nodulex::testing::ReadText;
using ::nodulex::testing::ScopedEnv;
using ::nodulex::testing::TempFolder;
using ::nodulex::testing::WriteText;

// Gives a writable view of the field's own memory, so it is valid only as long as the field. An
// array is covered whole, including the bytes after a path's NUL. Numbers appear in the machine's
// byte order, and the expected bytes in these tests, such as {45, 0, 0, 0}, are little-endian.
template <typename Field>
std::span<uint8_t> BytesOf(Field& field) {
    return {reinterpret_cast<uint8_t*>(&field), sizeof field};
}

// The Part's key table, restated here: name, field size, and where the loader puts the value
// (`interfaces` is the record itself in the console form, RequestedInterfaces in the daemon's).
struct KeyEntry {
    const char* name;
    std::size_t size;
    // Takes both targets and picks the one that owns the key, so the same table serves both forms
    // of the loader.
    std::function<std::span<uint8_t>(ScanSettings& record, InterfaceSet& interfaces)> field;
};

// The order is part of the contract: SettingsKeys() is compared with it entry by entry, and
// SettingsOversizedValue picks entries by index. A new key needs a row here at the same place as
// in the writer.
const std::vector<KeyEntry>& Keys() {
    static const std::vector<KeyEntry> keys = {
        {"AutoRun", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.AutoRun); }},
        {"AutoLog", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.AutoLog); }},
        {"CommonLog", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.CommonLog); }},
        {"Interval", 4, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.Interval); }},
        {"CreateHTML", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.CreateHTML); }},
        {"HTMLpath", 260, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.HTMLpath); }},
        {"TEXTpath", 260, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.TEXTpath); }},
        {"useDNS", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.useDNS); }},
        {"useOthD", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.useOthD); }},
        {"PingTO", 4, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.PingTO); }},
        {"ArpTO", 4, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.ArpTO); }},
        {"TcpBeuiTO", 4, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.TcpBeuiTO); }},
        {"AutoSave", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.AutoSave); }},
        {"NumPing", 4, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.NumPing); }},
        {"PingStart", 32, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.PingStart); }},
        {"PingStop", 32, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.PingStop); }},
        {"NBactive", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.NBactive); }},
        {"NBinterface", 1, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.NBinterface); }},
        {"NBnumInt", 8, [](ScanSettings& s, InterfaceSet&) { return BytesOf(s.NBnumInt); }},
        {"NumIPaddr", 4, [](ScanSettings&, InterfaceSet& i) { return BytesOf(i.NumIPaddr); }},
        {"AddrInfoIP", 112, [](ScanSettings&, InterfaceSet& i) { return BytesOf(i.AddrInfoIP); }},
        {"NumIPinterval", 32,
         [](ScanSettings&, InterfaceSet& i) { return BytesOf(i.NumIPinterval); }},
        {"HostInterval", 192,
         [](ScanSettings&, InterfaceSet& i) { return BytesOf(i.HostInterval); }},
    };
    return keys;
}

// Returns a copy, so the value stays usable after the record changes. The record is taken as
// non-const because the table hands out writable views.
std::vector<uint8_t> FieldValue(const KeyEntry& key, ScanSettings& record) {
    // ScanSettings derives from InterfaceSet, so the same record can stand for both arguments.
    const std::span<uint8_t> bytes = key.field(record, record);
    return {bytes.begin(), bytes.end()};
}

// Every field of the record, compared byte for byte (the record has exactly the 23 fields).
void ExpectSameRecord(ScanSettings actual, ScanSettings expected) {
    // The whole of each field counts, so two paths that read the same but differ behind the NUL
    // are reported as different. The key name in the message shows which field it was.
    for (const KeyEntry& key : Keys()) {
        EXPECT_EQ(FieldValue(key, actual), FieldValue(key, expected)) << key.name;
    }
}

// Taking InterfaceSet by value lets callers pass a whole ScanSettings: just its interface part is
// copied and compared.
void ExpectSameInterfaces(InterfaceSet actual, InterfaceSet expected) {
    EXPECT_EQ(actual.NumIPaddr, expected.NumIPaddr);
    EXPECT_EQ(std::memcmp(actual.AddrInfoIP, expected.AddrInfoIP, sizeof actual.AddrInfoIP), 0);
    EXPECT_EQ(
        std::memcmp(actual.NumIPinterval, expected.NumIPinterval, sizeof actual.NumIPinterval), 0);
    EXPECT_EQ(std::memcmp(actual.HostInterval, expected.HostInterval, sizeof actual.HostInterval),
              0);
}

// A record whose every field differs from the defaults and survives the clamps.
ScanSettings SampleSettings() {
    // Starts from the defaults, so bytes not set below, such as the rest of a path buffer, equal
    // those of a fresh record. The round-trip tests depend on this, because a path is stored only
    // up to its NUL.
    ScanSettings s;
    s.AutoRun = 1;
    s.AutoLog = 1;
    s.CommonLog = 0;
    // The timing values must already be supported ones, or loading would change them: 45 is a
    // multiple of 5, 75 is one of the ARP steps above 15, and 40 is a multiple of 10.
    s.Interval = 45;
    s.CreateHTML = 1;
    std::strcpy(s.HTMLpath, "/srv/www/lan.htm");
    std::strcpy(s.TEXTpath, "lan report.txt");
    s.useDNS = 0;
    s.useOthD = 1;
    s.PingTO = 7;
    s.ArpTO = 75;
    s.TcpBeuiTO = 40;
    s.AutoSave = 1;
    s.NumPing = 2;
    s.PingStart[0] = 0x0100000a;
    s.PingStop[0] = 0xff00000a;
    // The last table entry is filled although NumPing is 2: the tables are stored whole, not just
    // their counted part.
    s.PingStart[7] = 0xdeadbeef;
    s.PingStop[7] = 0x00ff00ff;
    s.NBactive = 1;
    s.NBinterface = 1;
    s.NBnumInt[0] = 1;
    s.NBnumInt[5] = 1;
    s.NumIPaddr = 2;
    s.AddrInfoIP[0] = {0x0a004d0a, 0, 0xffffff00, 0x0a004dff};
    s.AddrInfoIP[1] = {0x0a004e0a, 3, 0xffff0000, 0};
    // The counts match the filled slots of HostInterval below: three for the first interface, one
    // for the second. Three is also the highest count the clamp allows.
    s.NumIPinterval[0] = 3;
    s.NumIPinterval[1] = 1;
    s.HostInterval[0] = {{1, 20, 200}, {10, 30, 254}};
    s.HostInterval[1] = {{5, 0, 0}, {65000, 0, 0}};
    return s;
}

// Fixture for the tests that need a profile on disk. Nothing exists at file_ until a test writes
// it, and the same path can be written again within one test.
class SettingsFile : public ::testing::Test {
  protected:
    // Replaces the whole file, so keys from an earlier call are gone.
    void WriteProfile(const ProfileApplication& keys) {
        WriteText(file_, FormatProfile({{"Nodulex", keys}}));
    }
    // Reads the file afresh and returns the keys of the "Nodulex" application. A profile that does
    // not open fails the test, yet the function goes on with an empty map, because ASSERT macros
    // cannot be used in a function that returns a value.
    ProfileApplication StoredKeys() {
        std::optional<Profile> profile = Profile::Open(file_);
        EXPECT_TRUE(profile);
        if (!profile || profile->contents().count("Nodulex") == 0) {
            return {};
        }
        return profile->contents().at("Nodulex");
    }

    // Must stay the first member: the initialisers below call folder_.File(), and members are
    // built in the order of declaration. They are destroyed in reverse, so the folder outlives
    // config_.
    TempFolder folder_;
    std::string file_ = folder_.File("NODULEX.INI");
    // The per-user profile goes into the test's own folder, never into the real home.
    ScopedEnv config_{"XDG_CONFIG_HOME", folder_.File("config")};
    // Where the daemon form puts the window position while XDG_CONFIG_HOME points to the folder
    // above. Several tests check that this file was not created.
    std::string userProfile_ = folder_.File("config/nodulex/user.ini");
};

// --- The key table and the writer -----------------------------------------------------------

TEST(SettingsKeys, AreTheTwentyThreeInTheWritersOrderWithTheirFieldSizes) {
    // Names and sizes are gathered as pairs, so a missing key, a changed order or a wrong size
    // shows up in a single comparison.
    std::vector<std::pair<std::string, std::size_t>> expected;
    for (const KeyEntry& key : Keys()) {
        expected.emplace_back(key.name, key.size);
    }
    std::vector<std::pair<std::string, std::size_t>> actual;
    for (const SettingsKeyInfo& key : SettingsKeys()) {
        actual.emplace_back(key.name, key.size);
    }
    EXPECT_EQ(actual, expected);
}

TEST_F(SettingsFile, SaveWritesTheTwentyThreeKeysWithTheFieldBytes) {
    ScanSettings settings = SampleSettings();
    ASSERT_TRUE(SaveSettings(file_, settings));
    const ProfileApplication stored = StoredKeys();
    ASSERT_EQ(stored.size(), 23u);
    for (const KeyEntry& key : Keys()) {
        std::vector<uint8_t> expected = FieldValue(key, settings);
        // Keys of this size are the two paths. They are stored up to and including the NUL, so the
        // expected bytes are cut there; other keys are stored at their full field size.
        if (key.size == kPathSize) {
            expected.resize(std::strlen(reinterpret_cast<const char*>(expected.data())) + 1);
        }
        ASSERT_EQ(stored.count(key.name), 1u) << key.name;
        EXPECT_EQ(stored.at(key.name), expected) << key.name;
    }
    // "/srv/www/lan.htm" has 16 characters; the length of 17 takes in the literal's NUL.
    EXPECT_EQ(stored.at("HTMLpath"), Bytes(std::string("/srv/www/lan.htm", 17)));
    EXPECT_EQ(stored.at("Interval"), Bytes({45, 0, 0, 0}));
}

// Defaults are written out like other values instead of being left out, so the profile is
// complete. "Nodulex.txt" takes 11 characters plus the NUL, and the interval table is 192 zero
// bytes.
TEST_F(SettingsFile, SaveOfTheDefaultsWritesTheDefaultBytes) {
    ASSERT_TRUE(SaveSettings(file_, ScanSettings{}));
    const ProfileApplication stored = StoredKeys();
    EXPECT_EQ(stored.at("CommonLog"), Bytes({1}));
    EXPECT_EQ(stored.at("ArpTO"), Bytes({6, 0, 0, 0}));
    EXPECT_EQ(stored.at("TEXTpath"), Bytes(std::string("Nodulex.txt", 12)));
    EXPECT_EQ(stored.at("HostInterval"), std::vector<uint8_t>(192, 0));
}

TEST_F(SettingsFile, SaveKeepsWinPosAndOtherKeysAndWritesNoWinPosOfItsOwn) {
    WriteText(file_,
              FormatProfile({{"Nodulex",
                              {{"WinPos", Bytes({1, 0, 0xff})}, {"Interval", Bytes({5, 0, 0, 0})}}},
                             {"Other", {{"Keep", Bytes({9})}}}}));
    // With no further arguments SaveSettings keeps the keys it does not know, in its own
    // application and in others.
    ASSERT_TRUE(SaveSettings(file_, SampleSettings()));
    std::optional<Profile> profile = Profile::Open(file_);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->contents().at("Nodulex").at("WinPos"), Bytes({1, 0, 0xff}));
    EXPECT_EQ(profile->contents().at("Nodulex").at("Interval"), Bytes({45, 0, 0, 0}));
    EXPECT_EQ(profile->contents().at("Other").at("Keep"), Bytes({9}));
    // 23 settings keys plus WinPos. Interval was there before and is replaced, not added.
    EXPECT_EQ(profile->contents().at("Nodulex").size(), 24u);

    const std::string fresh = folder_.File("fresh.cfg");
    ASSERT_TRUE(SaveSettings(fresh, SampleSettings()));
    std::optional<Profile> freshProfile = Profile::Open(fresh);
    ASSERT_TRUE(freshProfile);
    EXPECT_EQ(freshProfile->QuerySize("Nodulex", "WinPos"), std::nullopt);
}

// A link planted at the daemon's own profile: the file it names is neither read (its keys would
// go out with a "Get") nor written, nor does it lend its mode; the link gives way to the file.
TEST_F(SettingsFile, SaveThatTakesALinkAsAbsentReplacesTheLinkAndLeavesItsFile) {
    const std::string victim = folder_.File("victim.ini");
    const std::string text = FormatProfile({{"Secret", {{"Key", Bytes({7})}}}});
    WriteText(victim, text);
    // An unusual mode, so that a new file which took over the mode of the link's target would be
    // noticed below.
    ASSERT_EQ(chmod(victim.c_str(), 0604), 0);
    std::filesystem::create_symlink(victim, file_);

    // TakeAsAbsent makes the save start from an empty profile, which is why exactly 23 keys and no
    // "Secret" are found afterwards.
    ASSERT_TRUE(SaveSettings(file_, SampleSettings(), OtherKeys::kKept, ProfileLink::TakeAsAbsent));

    EXPECT_EQ(ReadText(victim), text);
    EXPECT_FALSE(std::filesystem::is_symlink(file_));
    EXPECT_NE(std::filesystem::status(file_).permissions(),
              std::filesystem::status(victim).permissions());
    std::optional<Profile> profile = Profile::Open(file_);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->contents().count("Secret"), 0u);
    EXPECT_EQ(profile->contents().at("Nodulex").size(), 23u);

    // Read through (the console's own profile, as before): the link is still replaced, never
    // written through, but its file's keys are kept.
    std::filesystem::remove(file_);
    std::filesystem::create_symlink(victim, file_);
    ASSERT_TRUE(SaveSettings(file_, SampleSettings()));
    EXPECT_EQ(ReadText(victim), text);
    EXPECT_FALSE(std::filesystem::is_symlink(file_));
    // The default form reads through the link first, so "Secret" ends up in the new file, while
    // the link's target was checked to be unchanged.
    EXPECT_EQ(Profile::Open(file_)->contents().count("Secret"), 1u);
}

// The daemon's files hold nothing a "Put" brought beside the settings; its main profile keeps
// the viewer's window position as long as it is one.
TEST_F(SettingsFile, SaveKeepsOnlyWhatItIsToldToOfTheOtherKeys) {
    // Exactly at the cap, the largest window position that is still kept.
    const std::vector<uint8_t> position(kMaxWindowPositionSize, 0x42);
    struct Case {
        const char* name;
        OtherKeys others;
        std::vector<uint8_t> winPos;
        std::set<std::string> kept;  // beside the 23 keys: "Nodulex" keys and other applications
    };
    // The four rows cover the three values of OtherKeys; kWindowPosition appears twice, to test
    // both sides of the size cap. One byte over it, the position is dropped whole instead of being
    // cut.
    const Case cases[] = {
        {"everything", OtherKeys::kKept, position, {"WinPos", "Extra", "[Other]"}},
        {"the window position", OtherKeys::kWindowPosition, position, {"WinPos"}},
        {"a window position over the cap",
         OtherKeys::kWindowPosition,
         std::vector<uint8_t>(kMaxWindowPositionSize + 1, 0x42),
         {}},
        {"nothing", OtherKeys::kNone, position, {}},
    };
    for (const Case& c : cases) {
        // Written again for each case, because the save before has changed the file. AutoRun is
        // stored with 5000 bytes to show that an oversized old value of a settings key is replaced
        // by the field's single byte in every mode.
        WriteText(file_, FormatProfile({{"Nodulex",
                                         {{"WinPos", c.winPos},
                                          {"Extra", Bytes({7})},
                                          {"AutoRun", std::vector<uint8_t>(5000, 1)}}},
                                        {"Other", {{"Keep", Bytes({9})}}}}));
        ASSERT_TRUE(SaveSettings(file_, SampleSettings(), c.others)) << c.name;
        std::optional<Profile> profile = Profile::Open(file_);
        ASSERT_TRUE(profile) << c.name;
        std::set<std::string> others;
        for (const auto& [application, keys] : profile->contents()) {
            if (application != "Nodulex") {
                // The brackets keep application names apart from key names in the same set,
                // matching the "[Other]" of the table.
                others.insert("[" + application + "]");
            }
        }
        const ProfileApplication& ours = profile->contents().at("Nodulex");
        for (const auto& [key, value] : ours) {
            // A key that is not in the table is a foreign one that the save left in place.
            if (std::none_of(Keys().begin(), Keys().end(),
                             [&](const KeyEntry& k) { return key == k.name; })) {
                others.insert(key);
            }
        }
        EXPECT_EQ(others, c.kept) << c.name;
        // For "everything" this gives 23 + 1 + 1 = 25; the "Other" application has no part in the
        // sum.
        EXPECT_EQ(ours.size(), 23 + c.kept.count("WinPos") + c.kept.count("Extra")) << c.name;
        EXPECT_EQ(ours.at("AutoRun"), Bytes({1})) << c.name;
        if (c.kept.count("WinPos") != 0) {
            EXPECT_EQ(ours.at("WinPos"), c.winPos) << c.name;
        }
    }
}

TEST_F(SettingsFile, ReceivedProfileKeepsOnlyTheSettingsKeysWithinTheirSizes) {
    ProfileApplication keys;
    // Values exactly as long as their fields are still accepted. `keys` is the expected result;
    // `sent` adds the entries that have to go.
    for (const KeyEntry& key : Keys()) {
        keys[key.name] = std::vector<uint8_t>(key.size, 0x01);
    }
    ProfileApplication sent = keys;
    sent["Interval"] = std::vector<uint8_t>(5, 0x02);  // longer than its field: the loader skips it
    sent["WinPos"] = Bytes({1, 2, 3});
    sent["Extra"] = Bytes({4});
    WriteText(file_, FormatProfile({{"Nodulex", sent}, {"Other", {{"Keep", Bytes({9})}}}}));
    ASSERT_TRUE(KeepOnlySettingsKeys(file_));
    std::optional<Profile> profile = Profile::Open(file_);
    ASSERT_TRUE(profile);
    // The oversized Interval is removed as a whole, not cut to four bytes.
    keys.erase("Interval");
    // Comparing the complete contents also shows that the application "Other" is gone.
    EXPECT_EQ(profile->contents(), (ProfileContents{{"Nodulex", keys}}));

    // A profile of the settings alone is not rewritten, and a file that is no profile stays as
    // it came, for the loader to report.
    struct stat clean {};
    ASSERT_EQ(stat(file_.c_str(), &clean), 0);
    ASSERT_TRUE(KeepOnlySettingsKeys(file_));
    struct stat again {};
    ASSERT_EQ(stat(file_.c_str(), &again), 0);
    // A file replaced by a new one would have another inode number, so equal numbers show that the
    // second call left it in place.
    EXPECT_EQ(again.st_ino, clean.st_ino);
    WriteText(file_, "not a profile\n");
    EXPECT_TRUE(KeepOnlySettingsKeys(file_));
    EXPECT_EQ(ReadText(file_), "not a profile\n");

    // One that cannot be rewritten says so and keeps what it had: a name so long that no
    // temporary name beside it fits.
    const std::string longName = folder_.File(std::string(250, 'n'));
    WriteText(longName, FormatProfile({{"Nodulex", sent}}));
    EXPECT_FALSE(KeepOnlySettingsKeys(longName));
    EXPECT_EQ(Profile::Open(longName)->contents(), (ProfileContents{{"Nodulex", sent}}));
}

TEST_F(SettingsFile, SaveWritesAnUnterminatedPathAsItsWholeBuffer) {
    ScanSettings settings;
    // Without a NUL there is nothing to stop at, so the writer has to be bounded by the field
    // size; the result is 260 bytes, not 261.
    std::memset(settings.HTMLpath, 'h', sizeof settings.HTMLpath);  // no NUL anywhere
    ASSERT_TRUE(SaveSettings(file_, settings));
    EXPECT_EQ(StoredKeys().at("HTMLpath"), std::vector<uint8_t>(260, 'h'));
}

TEST_F(SettingsFile, SaveToAProfileThatDoesNotOpenWritesNothing) {
    // Three hex digits do not make whole bytes, so the profile does not parse. A save must not
    // replace a file it could not read, as that would lose its contents.
    const std::string text = "[Nodulex]\nInterval = 0f0\n";
    WriteText(file_, text);
    EXPECT_FALSE(SaveSettings(file_, SampleSettings()));
    EXPECT_EQ(ReadText(file_), text);
    // The folder "missing" does not exist, and the failure shows that the save does not create it.
    EXPECT_FALSE(SaveSettings(folder_.File("missing/NODULEX.CFG"), SampleSettings()));
}

// --- The loader -----------------------------------------------------------------------------

TEST_F(SettingsFile, ProfileWithoutKeysLeavesTheDefaults) {
    // An empty file, a file with another application only, and the right application without keys.
    // The Interval under [Other] must not be picked up.
    const std::vector<std::string> texts = {"", "[Other]\nInterval = 3c000000\n", "[Nodulex]\n"};
    for (const std::string& text : texts) {
        WriteText(file_, text);
        ScanSettings settings;
        RequestedInterfaces requested;
        LoadSettings(file_, settings, requested);
        // Spells out the defaults as numbers, since comparing with ScanSettings{} below would not
        // notice a changed default.
        EXPECT_EQ(settings.CommonLog, 1);
        EXPECT_EQ(settings.useDNS, 1);
        EXPECT_EQ(settings.Interval, 15u);
        EXPECT_EQ(settings.ArpTO, 6u);
        EXPECT_EQ(settings.TcpBeuiTO, 10u);
        EXPECT_EQ(settings.PingTO, 1);
        EXPECT_STREQ(settings.HTMLpath, "Nodulex.htm");
        EXPECT_STREQ(settings.TEXTpath, "Nodulex.txt");
        EXPECT_EQ(settings.AutoRun + settings.AutoLog + settings.CreateHTML + settings.useOthD +
                      settings.AutoSave + settings.NBactive + settings.NBinterface,
                  0);
        EXPECT_EQ(settings.NumPing, 0);
        ExpectSameRecord(settings, ScanSettings{});
        ExpectSameInterfaces(requested, InterfaceSet{});

        ScanSettings console;
        LoadSettings(file_, console);
        ExpectSameRecord(console, ScanSettings{});
    }
}

TEST_F(SettingsFile, AbsentProfileLeavesTheFieldsButStillClamps) {
    ScanSettings settings = SampleSettings();
    // The one value outside the supported ones: 17 goes down to 15. The other fields keep the
    // sample values, which shows that an absent file does not reset the record to its defaults.
    settings.Interval = 17;
    ScanSettings expected = SampleSettings();
    expected.Interval = 15;
    RequestedInterfaces requested;
    // Clamped as well, although nothing was loaded: 50 becomes 8, the size of the table.
    requested.NumIPaddr = 50;
    ProfileError error;
    EXPECT_TRUE(LoadSettings(folder_.File("absent.ini"), settings, requested, &error));  // no error
    ExpectSameRecord(settings, expected);
    EXPECT_EQ(requested.NumIPaddr, 8);
    // Loading must not create the profile it did not find.
    EXPECT_FALSE(std::filesystem::exists(folder_.File("absent.ini")));
}

TEST_F(SettingsFile, ProfileThatDoesNotParseLeavesTheFieldsButStillClamps) {
    WriteText(file_, "[Nodulex]\nInterval = 3c000000\nbroken line\n");
    ScanSettings settings = SampleSettings();
    settings.PingTO = 0;
    ScanSettings expected = SampleSettings();
    expected.PingTO = 1;
    ProfileError error;
    EXPECT_FALSE(LoadSettings(file_, settings, &error));
    ExpectSameRecord(settings, expected);
    EXPECT_EQ(error.line, 3u);

    // The daemon's form says the same.
    RequestedInterfaces requested;
    // Cleared, so that the line number below comes from this call and not from the one before.
    error = {};
    EXPECT_FALSE(LoadSettings(file_, settings, requested, &error));
    EXPECT_EQ(error.line, 3u);
}

TEST_F(SettingsFile, ConsoleFormReadsEveryKeyIntoTheRecord) {
    const ScanSettings sample = SampleSettings();
    ASSERT_TRUE(SaveSettings(file_, sample));
    // Starts from the defaults, like the sample. The stored paths end at their NUL, so the bytes
    // behind it come from the defaults on both sides and the comparison of the full buffers holds.
    ScanSettings loaded;
    LoadSettings(file_, loaded);
    ExpectSameRecord(loaded, sample);
    EXPECT_FALSE(std::filesystem::exists(userProfile_));
}

TEST_F(SettingsFile, DaemonFormReadsTheInterfacePartIntoRequested) {
    const ScanSettings sample = SampleSettings();
    ASSERT_TRUE(SaveSettings(file_, sample));
    ScanSettings loaded;
    loaded.NumIPaddr = 1;  // the live part: the loader never touches it
    loaded.AddrInfoIP[0].address = 0x0100007f;
    // Taken after the live part was set and before loading, as the reference for what must not
    // change.
    const ScanSettings liveBefore = loaded;
    RequestedInterfaces requested;
    LoadSettings(file_, loaded, requested);

    // The profile holds the sample's interfaces, so they must arrive in `requested`, not in the
    // record.
    ExpectSameInterfaces(requested, sample);
    ExpectSameInterfaces(loaded, liveBefore);
    ScanSettings expected = sample;
    // Assigns just the base part: the expected record has the sample's settings and the live
    // interfaces from before the load.
    static_cast<InterfaceSet&>(expected) = liveBefore;
    ExpectSameRecord(loaded, expected);
}

// Runs once for each entry of Keys(); the parameter is the index into that table.
class SettingsOversizedValue : public SettingsFile,
                               public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SettingsOversizedValue, IsIgnoredInBothForms) {
    const KeyEntry& key = Keys()[GetParam()];
    // One byte more than the field holds. Copying it would overwrite the neighbouring field, so
    // the loader has to skip the value instead of cutting it.
    WriteProfile({{key.name, std::vector<uint8_t>(key.size + 1, 0x01)}});

    ScanSettings console;
    LoadSettings(file_, console);
    ExpectSameRecord(console, ScanSettings{});

    ScanSettings daemon;
    RequestedInterfaces requested;
    LoadSettings(file_, daemon, requested);
    // For an interface key this shows that the value did not land in the record, and the next
    // check that it did not land in `requested` either.
    ExpectSameRecord(daemon, ScanSettings{});
    ExpectSameInterfaces(requested, InterfaceSet{});
}

// The end of the range, 23, is the number of entries in Keys() and must follow it: too high a
// value would read past the table, too low a value would leave keys untested.
INSTANTIATE_TEST_SUITE_P(EveryKey, SettingsOversizedValue, ::testing::Range<std::size_t>(0, 23),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             return std::string(Keys()[param.param].name);
                         });

TEST_F(SettingsFile, TextPathOf300BytesIsIgnored) {
    WriteProfile({{"TEXTpath", std::vector<uint8_t>(300, 'x')}});
    ScanSettings settings;
    // Differs from the default, so the test can tell an ignored value from a path that was reset.
    std::strcpy(settings.TEXTpath, "old.txt");
    LoadSettings(file_, settings);
    EXPECT_STREQ(settings.TEXTpath, "old.txt");
}

TEST_F(SettingsFile, ShorterStoredValueOverwritesOnlyTheFirstBytes) {
    // A short value is copied over the start of the field and the rest stays. On a little-endian
    // machine the first byte of Interval is the low one, so 15 becomes 30, and "ab" turns
    // "Nodulex.htm" into "abdulex.htm".
    WriteProfile({{"Interval", Bytes({0x1e})},             // 15 = 0x0f: low byte becomes 0x1e
                  {"HTMLpath", Bytes(std::string("ab"))},  // no NUL: the old tail stays
                  {"NumIPinterval", Bytes({2, 0, 0, 0})}});
    ScanSettings settings;
    // Lies behind the four stored bytes, which reach entry 0 only, so it must survive.
    settings.NumIPinterval[1] = 1;
    LoadSettings(file_, settings);
    EXPECT_EQ(settings.Interval, 30u);
    EXPECT_STREQ(settings.HTMLpath, "abdulex.htm");
    EXPECT_EQ(settings.NumIPinterval[0], 2);
    EXPECT_EQ(settings.NumIPinterval[1], 1);
}

TEST_F(SettingsFile, StoredPathOfTheFullSizeWithoutNulIsTerminated) {
    // A value of exactly 260 bytes fits and is accepted, but leaves no room for a NUL. The loader
    // sets the last byte to NUL, which costs one character: 259 remain.
    WriteProfile({{"HTMLpath", std::vector<uint8_t>(260, 'h')},
                  {"TEXTpath", std::vector<uint8_t>(260, 't')}});
    ScanSettings settings;
    LoadSettings(file_, settings);
    EXPECT_EQ(settings.HTMLpath[259], '\0');
    EXPECT_EQ(settings.TEXTpath[259], '\0');
    EXPECT_EQ(std::string(settings.HTMLpath), std::string(259, 'h'));
    EXPECT_EQ(std::string(settings.TEXTpath), std::string(259, 't'));
}

TEST_F(SettingsFile, LoadedCountsAreLimitedToTheirTables) {
    std::vector<uint8_t> intervals;
    // Eight counts of four bytes fill the 32-byte field exactly. They lie below, inside and above
    // the allowed range of 0 to 3.
    for (int32_t count : {4, -1, 3, 0, 100, 2, -7, 1}) {
        const std::span<uint8_t> bytes = BytesOf(count);
        intervals.insert(intervals.end(), bytes.begin(), bytes.end());
    }
    WriteProfile({{"NumPing", Bytes({9, 0, 0, 0})},
                  {"NumIPaddr", Bytes({100, 0, 0, 0})},
                  {"NumIPinterval", intervals}});
    // Entry by entry: 4 and 100 come down to 3, -1 and -7 go up to 0, and 3, 0, 2 and 1 stay.
    const std::vector<int32_t> expectedIntervals = {3, 0, 3, 0, 3, 2, 0, 1};

    ScanSettings console;
    LoadSettings(file_, console);
    EXPECT_EQ(console.NumPing, 8);
    EXPECT_EQ(console.NumIPaddr, 8);
    EXPECT_EQ(
        std::vector<int32_t>(std::begin(console.NumIPinterval), std::end(console.NumIPinterval)),
        expectedIntervals);

    ScanSettings daemon;
    RequestedInterfaces requested;
    LoadSettings(file_, daemon, requested);
    EXPECT_EQ(daemon.NumPing, 8);
    // The count from the profile goes to `requested`, so the record keeps its default of 0 while
    // NumPing, a plain setting, is loaded into it.
    EXPECT_EQ(daemon.NumIPaddr, 0);
    EXPECT_EQ(requested.NumIPaddr, 8);
    EXPECT_EQ(std::vector<int32_t>(std::begin(requested.NumIPinterval),
                                   std::end(requested.NumIPinterval)),
              expectedIntervals);
}

TEST_F(SettingsFile, DaemonFormCopiesWinPosIntoTheUserProfile) {
    std::vector<uint8_t> position(1000);
    for (std::size_t i = 0; i < position.size(); ++i) {
        // The cast keeps the low byte. As 7 is odd, 256 steps run through every byte value, so a
        // value treated as text somewhere on the way would come out changed.
        position[i] = static_cast<uint8_t>(i * 7);  // includes 0x00 and 0xff
    }
    WriteProfile({{"WinPos", position}, {"Interval", Bytes({30, 0, 0, 0})}});
    ScanSettings settings;
    RequestedInterfaces requested;
    LoadSettings(file_, settings, requested);
    EXPECT_EQ(settings.Interval, 30u);

    std::optional<Profile> user = Profile::Open(userProfile_);
    ASSERT_TRUE(user);
    // Only WinPos is copied; the Interval loaded by the same call does not appear in the user
    // profile.
    EXPECT_EQ(user->contents(), (ProfileContents{{"Nodulex", {{"WinPos", position}}}}));

    // Saving afterwards keeps the loaded file's WinPos.
    ASSERT_TRUE(SaveSettings(file_, settings));
    EXPECT_EQ(StoredKeys().at("WinPos"), position);
}

TEST_F(SettingsFile, DaemonFormCopiesAnEmptyWinPos) {
    WriteProfile({{"WinPos", {}}});
    ScanSettings settings;
    RequestedInterfaces requested;
    LoadSettings(file_, settings, requested);
    std::optional<Profile> user = Profile::Open(userProfile_);
    ASSERT_TRUE(user);
    // A size of 0 means that the key is there with an empty value; an absent key gives nullopt.
    EXPECT_EQ(user->QuerySize("Nodulex", "WinPos"), 0u);
}

TEST_F(SettingsFile, DaemonFormCopiesNoWinPosOverTheCap) {
    // An older position is put in place first, so that skipping the new one can be told from
    // deleting or emptying the old one.
    ASSERT_TRUE(WriteUserProfileData("Nodulex", "WinPos", Bytes({5, 5})));
    WriteProfile({{"WinPos", std::vector<uint8_t>(kMaxWindowPositionSize + 1, 0x42)},
                  {"Interval", Bytes({30, 0, 0, 0})}});
    ScanSettings settings;
    RequestedInterfaces requested;
    LoadSettings(file_, settings, requested);
    EXPECT_EQ(settings.Interval, 30u) << "the settings are loaded all the same";
    std::optional<Profile> user = Profile::Open(userProfile_);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->contents(), (ProfileContents{{"Nodulex", {{"WinPos", Bytes({5, 5})}}}}));

    // The cap itself is allowed. This position replaces the older one, which shows that the limit
    // is checked with "greater than".
    const std::vector<uint8_t> atTheCap(kMaxWindowPositionSize, 0x42);
    WriteProfile({{"WinPos", atTheCap}});
    LoadSettings(file_, settings, requested);
    user = Profile::Open(userProfile_);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->contents(), (ProfileContents{{"Nodulex", {{"WinPos", atTheCap}}}}));
}

// Two reasons for leaving the user profile alone: the console form does not copy a WinPos that is
// there, and the daemon form has none to copy. The file must not even be created.
TEST_F(SettingsFile, ConsoleFormAndProfileWithoutWinPosLeaveTheUserProfileAlone) {
    WriteProfile({{"WinPos", Bytes({1, 2, 3})}});
    ScanSettings console;
    LoadSettings(file_, console);
    EXPECT_FALSE(std::filesystem::exists(userProfile_));

    WriteProfile({{"Interval", Bytes({30, 0, 0, 0})}});
    ScanSettings daemon;
    RequestedInterfaces requested;
    LoadSettings(file_, daemon, requested);
    EXPECT_FALSE(std::filesystem::exists(userProfile_));
}

// --- The clamps -----------------------------------------------------------------------------

enum class Field { kInterval, kPingTO, kArpTO, kTcpBeuiTO, kNumPing };

// 64-bit values hold both 0xffffffff and INT32_MIN unchanged, so one type serves the signed and
// the unsigned fields.
struct ClampCase {
    Field field;
    int64_t input;
    int64_t expected;
};

// The casts follow the type of the field. A negative value given to an unsigned field wraps
// around: -1 becomes 4294967295, which the clamp then treats as too large.
void Set(ScanSettings& s, Field field, int64_t value) {
    switch (field) {
        case Field::kInterval:
            s.Interval = static_cast<uint32_t>(value);
            break;
        case Field::kPingTO:
            s.PingTO = static_cast<int32_t>(value);
            break;
        case Field::kArpTO:
            s.ArpTO = static_cast<uint32_t>(value);
            break;
        case Field::kTcpBeuiTO:
            s.TcpBeuiTO = static_cast<uint32_t>(value);
            break;
        case Field::kNumPing:
            s.NumPing = static_cast<int32_t>(value);
            break;
    }
}

// Widens to 64 bits without changing the value, so an unsigned field does not come back negative.
int64_t Get(const ScanSettings& s, Field field) {
    switch (field) {
        case Field::kInterval:
            return s.Interval;
        case Field::kPingTO:
            return s.PingTO;
        case Field::kArpTO:
            return s.ArpTO;
        case Field::kTcpBeuiTO:
            return s.TcpBeuiTO;
        case Field::kNumPing:
            return s.NumPing;
    }
    // Not reached for the enumerators above; it gives the function a value to return after the
    // switch.
    return 0;
}

class SettingsClamp : public ::testing::TestWithParam<ClampCase> {};

// Sets one field and leaves the others at their defaults, so a failing case points to the rule of
// that field.
TEST_P(SettingsClamp, GivesTheSupportedValue) {
    const ClampCase& c = GetParam();
    ScanSettings settings;
    Set(settings, c.field, c.input);
    ClampSettings(settings);
    EXPECT_EQ(Get(settings, c.field), c.expected);
}

// Interval and TcpBeuiTO are rounded down to multiples of 5 and 10 and then limited, so 59 gives
// 55 and 25 gives 20. ArpTO changes its step at 15: up to there it goes down in threes, so 14
// gives 12; above, in fifteens, but not below 30. That is why 16 and 29 both go up to 30, while 46
// goes down to 45. PingTO and NumPing are only limited.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SettingsClamp,
    ::testing::Values(ClampCase{Field::kInterval, 0, 5}, ClampCase{Field::kInterval, 4, 5},
                      ClampCase{Field::kInterval, 5, 5}, ClampCase{Field::kInterval, 17, 15},
                      ClampCase{Field::kInterval, 59, 55}, ClampCase{Field::kInterval, 60, 60},
                      ClampCase{Field::kInterval, 61, 60},
                      ClampCase{Field::kInterval, 0xffffffff, 60}, ClampCase{Field::kPingTO, 0, 1},
                      ClampCase{Field::kPingTO, -5, 1}, ClampCase{Field::kPingTO, INT32_MIN, 1},
                      ClampCase{Field::kPingTO, 1, 1}, ClampCase{Field::kPingTO, 10, 10},
                      ClampCase{Field::kPingTO, 11, 10}, ClampCase{Field::kArpTO, 0, 3},
                      ClampCase{Field::kArpTO, 4, 3}, ClampCase{Field::kArpTO, 14, 12},
                      ClampCase{Field::kArpTO, 15, 15}, ClampCase{Field::kArpTO, 16, 30},
                      ClampCase{Field::kArpTO, 29, 30}, ClampCase{Field::kArpTO, 46, 45},
                      ClampCase{Field::kArpTO, 90, 90}, ClampCase{Field::kArpTO, 1000, 90},
                      ClampCase{Field::kArpTO, 0xffffffff, 90}, ClampCase{Field::kTcpBeuiTO, 0, 10},
                      ClampCase{Field::kTcpBeuiTO, 5, 10}, ClampCase{Field::kTcpBeuiTO, 25, 20},
                      ClampCase{Field::kTcpBeuiTO, 50, 50}, ClampCase{Field::kTcpBeuiTO, 55, 50},
                      ClampCase{Field::kNumPing, -1, 0}, ClampCase{Field::kNumPing, 0, 0},
                      ClampCase{Field::kNumPing, 8, 8}, ClampCase{Field::kNumPing, 9, 8},
                      ClampCase{Field::kNumPing, INT32_MAX, 8}));

TEST(SettingsClampRange, EveryInputGivesOneOfTheSupportedValues) {
    // The values a setting can have after the clamp. ArpTO goes in threes up to 15 and in fifteens
    // from there to 90.
    const std::set<int64_t> interval = {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60};
    const std::set<int64_t> arp = {3, 6, 9, 12, 15, 30, 45, 60, 75, 90};
    const std::set<int64_t> tcp = {10, 20, 30, 40, 50};
    // Starts below zero on purpose: in the unsigned fields these inputs wrap to values near
    // 4294967295 and test the upper limit, while in the signed PingTO they test the lower one.
    for (int64_t value = -20; value <= 2000; ++value) {
        ScanSettings s;
        Set(s, Field::kInterval, value);
        Set(s, Field::kPingTO, value);
        Set(s, Field::kArpTO, value);
        Set(s, Field::kTcpBeuiTO, value);
        ClampSettings(s);
        EXPECT_EQ(interval.count(s.Interval), 1u) << value;
        EXPECT_GE(s.PingTO, 1) << value;
        EXPECT_LE(s.PingTO, 10) << value;
        EXPECT_EQ(arp.count(s.ArpTO), 1u) << value;
        EXPECT_EQ(tcp.count(s.TcpBeuiTO), 1u) << value;
    }
}

TEST(SettingsClampInterfaceCounts, LimitsTheCountsOnly) {
    InterfaceSet interfaces;
    interfaces.NumIPaddr = -2;
    // Covers the whole allowed range of 0 to 3 together with its neighbours -1 and 4 and both ends
    // of the type.
    const int32_t counts[8] = {-1, 0, 1, 2, 3, 4, INT32_MAX, INT32_MIN};
    std::copy(std::begin(counts), std::end(counts), std::begin(interfaces.NumIPinterval));
    // A host number that must come through unchanged, because this clamp works on counts and not
    // on the intervals they count.
    interfaces.HostInterval[0].start[0] = 77;
    ClampInterfaceCounts(interfaces);
    EXPECT_EQ(interfaces.NumIPaddr, 0);
    EXPECT_EQ(std::vector<int32_t>(std::begin(interfaces.NumIPinterval),
                                   std::end(interfaces.NumIPinterval)),
              (std::vector<int32_t>{0, 0, 1, 2, 3, 3, 3, 0}));
    EXPECT_EQ(interfaces.HostInterval[0].start[0], 77u);
    // A single field can test one limit per call, so the upper limit of 8 needs a second one.
    interfaces.NumIPaddr = 9;
    ClampInterfaceCounts(interfaces);
    EXPECT_EQ(interfaces.NumIPaddr, 8);
}

}  // namespace
}  // namespace nodulex
