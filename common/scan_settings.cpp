#include "common/scan_settings.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "common/profile_store.h"

namespace nodulex {

namespace {

constexpr char kWindowPositionKey[] = "WinPos";

// The bytes of one field, either in the record or in the interface part that the loader fills
// (the daemon's RequestedInterfaces, or the record itself in the console).
using FieldBytes = std::span<uint8_t> (*)(ScanSettings& record, InterfaceSet& interfaces);

struct SettingsKey {
    SettingsKeyInfo info;  // name, and the field's size: the loader's limit
    bool isPath;           // written as its length plus the terminating NUL
    FieldBytes bytes;
};

template <typename Field>
std::span<uint8_t> BytesOf(Field& field) {
    return {reinterpret_cast<uint8_t*>(&field), sizeof field};
}

template <auto Member>
std::span<uint8_t> RecordField(ScanSettings& record, InterfaceSet&) {
    return BytesOf(record.*Member);
}

template <auto Member>
std::span<uint8_t> InterfaceField(ScanSettings&, InterfaceSet& interfaces) {
    return BytesOf(interfaces.*Member);
}

template <typename Class, typename Field>
constexpr std::size_t MemberSize(Field Class::*) {
    return sizeof(Field);
}

template <auto Member>
constexpr SettingsKey Record(const char* name, bool isPath = false) {
    return {{name, MemberSize(Member)}, isPath, &RecordField<Member>};
}

template <auto Member>
constexpr SettingsKey Interface(const char* name) {
    return {{name, MemberSize(Member)}, false, &InterfaceField<Member>};
}

// The one table of keys, shared by the loader and the writer, in the writer's order.
constexpr std::array kKeys = {
    Record<&ScanSettings::AutoRun>("AutoRun"),
    Record<&ScanSettings::AutoLog>("AutoLog"),
    Record<&ScanSettings::CommonLog>("CommonLog"),
    Record<&ScanSettings::Interval>("Interval"),
    Record<&ScanSettings::CreateHTML>("CreateHTML"),
    Record<&ScanSettings::HTMLpath>("HTMLpath", true),
    Record<&ScanSettings::TEXTpath>("TEXTpath", true),
    Record<&ScanSettings::useDNS>("useDNS"),
    Record<&ScanSettings::useOthD>("useOthD"),
    Record<&ScanSettings::PingTO>("PingTO"),
    Record<&ScanSettings::ArpTO>("ArpTO"),
    Record<&ScanSettings::TcpBeuiTO>("TcpBeuiTO"),
    Record<&ScanSettings::AutoSave>("AutoSave"),
    Record<&ScanSettings::NumPing>("NumPing"),
    Record<&ScanSettings::PingStart>("PingStart"),
    Record<&ScanSettings::PingStop>("PingStop"),
    Record<&ScanSettings::NBactive>("NBactive"),
    Record<&ScanSettings::NBinterface>("NBinterface"),
    Record<&ScanSettings::NBnumInt>("NBnumInt"),
    Interface<&InterfaceSet::NumIPaddr>("NumIPaddr"),
    Interface<&InterfaceSet::AddrInfoIP>("AddrInfoIP"),
    Interface<&InterfaceSet::NumIPinterval>("NumIPinterval"),
    Interface<&InterfaceSet::HostInterval>("HostInterval"),
};
static_assert(kKeys.size() == 23);
static_assert(sizeof(ScanSettings::HTMLpath) == kPathSize &&
              sizeof(ScanSettings::TEXTpath) == kPathSize);

constexpr auto kKeyInfos = [] {
    std::array<SettingsKeyInfo, kKeys.size()> infos{};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        infos[i] = kKeys[i].info;
    }
    return infos;
}();

template <typename Value, typename Bound>
void Limit(Value& value, Bound low, Bound high) {
    if (value < static_cast<Value>(low)) {
        value = static_cast<Value>(low);
    } else if (value > static_cast<Value>(high)) {
        value = static_cast<Value>(high);
    }
}

// The daemon hands the viewer's window position on to the per-user profile, unchanged.
void CopyWindowPosition(const Profile& profile) {
    const std::optional<std::size_t> size = profile.QuerySize(kApplicationName, kWindowPositionKey);
    if (!size || *size > kMaxWindowPositionSize) {
        return;
    }
    std::vector<uint8_t> value(*size);
    profile.QueryData(kApplicationName, kWindowPositionKey, value);
    WriteUserProfileData(kApplicationName, kWindowPositionKey, value);  // failure: nothing to do
}

bool IsKept(const std::string& key, std::size_t size, OtherKeys others) {
    for (const SettingsKey& settingsKey : kKeys) {
        if (key == settingsKey.info.name) {
            return size <= settingsKey.info.size;
        }
    }
    return others == OtherKeys::kWindowPosition && key == kWindowPositionKey &&
           size <= kMaxWindowPositionSize;
}

// Leaves of the profile only the keys of "Nodulex" that are kept: the 23 within their sizes and
// those that `others` names. A profile that holds nothing else is left unchanged.
void DropOtherKeys(Profile& profile, OtherKeys others) {
    ProfileApplication kept;
    const auto ours = profile.contents().find(kApplicationName);
    if (ours != profile.contents().end()) {
        for (const auto& [key, value] : ours->second) {
            if (IsKept(key, value.size(), others)) {
                kept.emplace(key, value);
            }
        }
    }
    const ProfileContents wanted =
        kept.empty() ? ProfileContents{} : ProfileContents{{kApplicationName, kept}};
    if (profile.contents() == wanted) {
        return;
    }
    const ProfileContents before = profile.contents();
    for (const auto& [application, keys] : before) {
        profile.DeleteApplication(application);
    }
    for (const auto& [key, value] : kept) {
        profile.Write(kApplicationName, key, value);  // a name read from a profile is storable
    }
}

// Reads every key that the profile holds within its limit; a missing or oversized one leaves its
// field as it was.
void ReadKeys(const Profile& profile, ScanSettings& settings, InterfaceSet& interfaces) {
    for (const SettingsKey& key : kKeys) {
        const std::optional<std::size_t> size = profile.QuerySize(kApplicationName, key.info.name);
        if (size && *size <= key.info.size) {
            profile.QueryData(kApplicationName, key.info.name, key.bytes(settings, interfaces));
        }
    }
}

void FinishLoad(ScanSettings& settings, InterfaceSet& interfaces) {
    // A stored 260-byte path need not end in a NUL; every reader of the record expects one.
    settings.HTMLpath[kPathSize - 1] = '\0';
    settings.TEXTpath[kPathSize - 1] = '\0';
    ClampSettings(settings);
    ClampInterfaceCounts(interfaces);
}

bool Load(const std::string& fileName, ScanSettings& settings, InterfaceSet& interfaces,
          bool copyWindowPosition, ProfileError* error) {
    std::optional<Profile> profile = Profile::Open(fileName, error);
    if (profile) {
        if (copyWindowPosition) {
            CopyWindowPosition(*profile);
        }
        ReadKeys(*profile, settings, interfaces);
        profile->Close();
    }
    FinishLoad(settings, interfaces);
    return profile.has_value();
}

// Writes the 23 keys in their fixed order; false when the profile refused one.
bool WriteKeys(Profile& profile, const ScanSettings& settings) {
    ScanSettings record = settings;  // the table's accessors hand out writable bytes
    for (const SettingsKey& key : kKeys) {
        std::span<uint8_t> bytes = key.bytes(record, record);
        if (key.isPath) {
            const char* path = reinterpret_cast<const char*>(bytes.data());
            bytes = bytes.first(strnlen(path, kPathSize - 1) + 1);
        }
        if (!profile.Write(kApplicationName, key.info.name, bytes)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::span<const SettingsKeyInfo> SettingsKeys() {
    return kKeyInfos;
}

void ClampSettings(ScanSettings& settings) {
    // Minutes between automatic scans: 5, 10, ..., 60.
    Limit(settings.Interval, 5, 60);
    settings.Interval -= settings.Interval % 5;

    // Seconds: 1..10; 0 and below become 1.
    if (settings.PingTO > 10) {
        settings.PingTO = 10;
    }
    if (settings.PingTO <= 0) {
        settings.PingTO = 1;
    }

    // Milliseconds: 3, 6, 9, 12, 15, then 30, 45, ..., 90 (16..29 become 30).
    if (settings.ArpTO > 15) {
        Limit(settings.ArpTO, 30, 90);
        settings.ArpTO -= settings.ArpTO % 15;
    } else {
        Limit(settings.ArpTO, 3, 15);
        settings.ArpTO -= settings.ArpTO % 3;
    }

    // Milliseconds: 10, 20, ..., 50.
    Limit(settings.TcpBeuiTO, 10, 50);
    settings.TcpBeuiTO -= settings.TcpBeuiTO % 10;

    // The sweep reads PingStart/PingStop up to NumPing: a loaded count must never run past them.
    Limit(settings.NumPing, 0, kMaxPingRanges);
}

void ClampInterfaceCounts(InterfaceSet& interfaces) {
    // Readers walk AddrInfoIP, NumIPinterval and HostInterval up to NumIPaddr, and the ranges of
    // each interface up to its NumIPinterval entry: no loaded count may run past those tables.
    Limit(interfaces.NumIPaddr, 0, kMaxInterfaces);
    for (int32_t& ranges : interfaces.NumIPinterval) {
        Limit(ranges, 0, kMaxHostRanges);
    }
}

bool LoadSettings(const std::string& fileName, ScanSettings& settings,
                  RequestedInterfaces& requested, ProfileError* error) {
    return Load(fileName, settings, requested, true, error);
}

bool LoadSettings(const std::string& fileName, ScanSettings& settings, ProfileError* error) {
    return Load(fileName, settings, settings, false, error);
}

bool LoadSettingsFromText(std::span<const uint8_t> text, ScanSettings& settings,
                          ProfileError* error) {
    std::optional<ProfileContents> contents = ParseProfile(text, error);
    if (contents) {
        ReadKeys(Profile::InMemory(std::move(*contents)), settings, settings);
    }
    FinishLoad(settings, settings);
    return contents.has_value();
}

std::string FormatSettingsProfile(const ScanSettings& settings) {
    Profile profile = Profile::InMemory();
    WriteKeys(profile, settings);  // the key names are all storable
    return FormatProfile(profile.contents());
}

bool SaveSettings(const std::string& fileName, const ScanSettings& settings, OtherKeys others,
                  ProfileLink link) {
    std::optional<Profile> profile = Profile::Open(fileName, link);
    if (!profile) {
        return false;
    }
    if (others != OtherKeys::kKept) {
        DropOtherKeys(*profile, others);
    }
    return WriteKeys(*profile, settings) && profile->Close();
}

bool KeepOnlySettingsKeys(const std::string& fileName) {
    std::optional<Profile> profile = Profile::Open(fileName);
    if (!profile) {
        return true;  // no profile: the loader takes nothing from it
    }
    DropOtherKeys(*profile, OtherKeys::kNone);
    return profile->Close();
}

}  // namespace nodulex
