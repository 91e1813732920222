// The settings record that says what the daemon scans, and its profile keys.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/limits.h"
#include "common/profile_store.h"

namespace nodulex {

// Profile values are the record's own bytes, and every stored integer is little-endian.
static_assert(std::endian::native == std::endian::little, "profile values are little-endian");

#pragma pack(push, 1)
// One entry of the machine's address table, as stored in "AddrInfoIP" (14 bytes).
struct InterfaceAddress {
    uint32_t address;    // IPv4 address, network byte order
    int16_t ifNumber;    // interface number; 0..7 are LAN interfaces
    uint32_t netmask;    // host byte order
    uint32_t broadcast;  // as the address table reports it; carried, never used
};
#pragma pack(pop)
static_assert(sizeof(InterfaceAddress) == 14);

// Host ranges of one scanned interface (24 bytes), host byte order.
struct HostRanges {
    uint32_t start[kMaxHostRanges];
    uint32_t stop[kMaxHostRanges];
};
static_assert(sizeof(HostRanges) == 24);

// The interface part of the record: "NumIPaddr", "AddrInfoIP", "NumIPinterval", "HostInterval".
struct InterfaceSet {
    int32_t NumIPaddr = 0;
    InterfaceAddress AddrInfoIP[kMaxInterfaces] = {};
    int32_t NumIPinterval[kMaxInterfaces] = {};
    HostRanges HostInterval[kMaxInterfaces] = {};
};

// The interfaces as the last loaded profile named them, before they are checked against the
// machine's addresses.
struct RequestedInterfaces : InterfaceSet {};

struct ScanSettings : InterfaceSet {  // the inherited interface part is the live one
    uint8_t AutoRun = 0;
    uint8_t AutoLog = 0;
    uint8_t CommonLog = 1;
    uint32_t Interval = 15;  // minutes
    uint8_t CreateHTML = 0;
    char HTMLpath[kPathSize] = "Nodulex.htm";
    char TEXTpath[kPathSize] = "Nodulex.txt";
    uint8_t useDNS = 1;
    uint8_t useOthD = 0;
    int32_t PingTO = 1;       // seconds
    uint32_t ArpTO = 6;       // milliseconds
    uint32_t TcpBeuiTO = 10;  // milliseconds
    uint8_t AutoSave = 0;
    int32_t NumPing = 0;
    uint32_t PingStart[kMaxPingRanges] = {};  // network byte order
    uint32_t PingStop[kMaxPingRanges] = {};   // network byte order
    uint8_t NBactive = 0;
    uint8_t NBinterface = 0;
    uint8_t NBnumInt[kNetbiosAdapters] = {};
};

// The daemon's two settings flags; set and tested by the configuration port and the scan thread.
struct SettingsFlags {
    std::atomic<int> settingsBusy{0};
    std::atomic<int> settingsPending{0};
};

// One of the 23 profile keys of the record: its name and the size of its field, which is the
// most that the loader reads (the two paths are written with their length plus one).
struct SettingsKeyInfo {
    const char* name;
    std::size_t size;
};
// The 23 keys in the order in which SaveSettings writes them.
std::span<const SettingsKeyInfo> SettingsKeys();

// Raises or lowers the timing fields to the values the scan supports, and limits every count to
// the size of its table so that no profile can make a reader run past one.
void ClampSettings(ScanSettings& settings);
void ClampInterfaceCounts(InterfaceSet& interfaces);

// The daemon's loader: the interface part goes to `requested`, and a stored "WinPos" of at most
// kMaxWindowPositionSize bytes is copied into the per-user profile (a larger one is no window
// position of the viewer's and is passed over). A profile that cannot be opened leaves every field
// as it was; the loader then returns false and `error`, when given, says why (an absent file reads
// as empty).
bool LoadSettings(const std::string& fileName, ScanSettings& settings,
                  RequestedInterfaces& requested, ProfileError* error = nullptr);
// The console's loader: the interface part goes straight into the record; no "WinPos" step.
bool LoadSettings(const std::string& fileName, ScanSettings& settings,
                  ProfileError* error = nullptr);
// The console's loader over the bytes of a profile, such as the one a "Get" returns; false, and
// `error` when given, when they are no profile (the record is then only clamped).
bool LoadSettingsFromText(std::span<const uint8_t> text, ScanSettings& settings,
                          ProfileError* error = nullptr);
// The profile that SaveSettings writes into an empty file, as its text.
std::string FormatSettingsProfile(const ScanSettings& settings);
// What of a profile beside the 23 keys stays when it is rewritten.
enum class OtherKeys {
    kKept,            // every other key and application (the console's copy)
    kWindowPosition,  // "Nodulex"/"WinPos" alone, and only within kMaxWindowPositionSize
    kNone,            // nothing
};

// Writes the 23 keys in their fixed order; of the file's other keys, those that `others` names
// stay. Returns false when the profile could not be opened or written. With TakeAsAbsent a
// symbolic link at the name holds no keys to keep: the new file replaces the link.
bool SaveSettings(const std::string& fileName, const ScanSettings& settings,
                  OtherKeys others = OtherKeys::kKept, ProfileLink link = ProfileLink::ReadThrough);
// Rewrites a profile to hold only those of the 23 keys of "Nodulex" that are within their
// sizes: a received profile keeps nothing that the loader would not read. A profile that holds
// nothing else, and a file that is no profile (the loader reads nothing of it), are left as they
// are. Returns false when other keys stay because the profile could not be rewritten.
bool KeepOnlySettingsKeys(const std::string& fileName);

}  // namespace nodulex
