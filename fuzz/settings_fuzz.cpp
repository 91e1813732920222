// The settings loader over a profile file made from the input: both loaders (the daemon's, with
// its requested interfaces and the window-position copy, and the console's) must leave every
// timing field in its range, every count within its table and both paths terminated; and what
// the console's loader made of the file, saved and loaded again, saves to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/scan_settings.h"
#include "fuzz/fuzz_support.h"

namespace nodulex {
namespace {

// The ranges ClampSettings promises.
constexpr uint32_t kMinInterval = 5;  // minutes, in steps of 5
constexpr uint32_t kMaxInterval = 60;
constexpr uint32_t kIntervalStep = 5;
constexpr int32_t kMinPingTimeout = 1;  // seconds
constexpr int32_t kMaxPingTimeout = 10;
constexpr uint32_t kMinFineArp = 3;  // milliseconds, 3 to 15 in steps of 3
constexpr uint32_t kMaxFineArp = 15;
constexpr uint32_t kFineArpStep = 3;
constexpr uint32_t kMinCoarseArp = 30;  // then 30 to 90 in steps of 15
constexpr uint32_t kMaxCoarseArp = 90;
constexpr uint32_t kCoarseArpStep = 15;
constexpr uint32_t kMinTcpBeui = 10;  // milliseconds, in steps of 10
constexpr uint32_t kMaxTcpBeui = 50;
constexpr uint32_t kTcpBeuiStep = 10;
constexpr uint8_t kStaleByte = 0xa5;  // what the daemon's record holds before a load

constexpr char kProfileName[] = "NODULEX.INI";
constexpr char kFirstSave[] = "first.ini";
constexpr char kSecondSave[] = "second.ini";
constexpr char kUserConfigFolder[] = "config";

bool InSteps(uint32_t value, uint32_t low, uint32_t high, uint32_t step) {
    return value >= low && value <= high && value % step == 0;
}

// Reads every table entry that the counts let a reader reach; ASan sees any read past one.
volatile uint32_t tableSum;

void CheckRecord(const ScanSettings& settings) {
    NODULEX_FUZZ_CHECK(InSteps(settings.Interval, kMinInterval, kMaxInterval, kIntervalStep));
    NODULEX_FUZZ_CHECK(settings.PingTO >= kMinPingTimeout && settings.PingTO <= kMaxPingTimeout);
    NODULEX_FUZZ_CHECK(InSteps(settings.ArpTO, kMinFineArp, kMaxFineArp, kFineArpStep) ||
                       InSteps(settings.ArpTO, kMinCoarseArp, kMaxCoarseArp, kCoarseArpStep));
    NODULEX_FUZZ_CHECK(InSteps(settings.TcpBeuiTO, kMinTcpBeui, kMaxTcpBeui, kTcpBeuiStep));
    NODULEX_FUZZ_CHECK(settings.NumPing >= 0 && settings.NumPing <= kMaxPingRanges);
    NODULEX_FUZZ_CHECK(std::memchr(settings.HTMLpath, '\0', kPathSize) != nullptr);
    NODULEX_FUZZ_CHECK(std::memchr(settings.TEXTpath, '\0', kPathSize) != nullptr);
    uint32_t sum = 0;
    for (int32_t i = 0; i < settings.NumPing; ++i) {
        sum += settings.PingStart[i] ^ settings.PingStop[i];
    }
    tableSum = sum;
}

void CheckInterfaces(const InterfaceSet& interfaces) {
    NODULEX_FUZZ_CHECK(interfaces.NumIPaddr >= 0 && interfaces.NumIPaddr <= kMaxInterfaces);
    for (const int32_t ranges : interfaces.NumIPinterval) {
        NODULEX_FUZZ_CHECK(ranges >= 0 && ranges <= kMaxHostRanges);
    }
    uint32_t sum = 0;
    for (int32_t i = 0; i < interfaces.NumIPaddr; ++i) {
        const InterfaceAddress entry = interfaces.AddrInfoIP[i];
        sum += entry.address ^ entry.netmask;
        for (int32_t j = 0; j < interfaces.NumIPinterval[i]; ++j) {
            sum += interfaces.HostInterval[i].start[j] ^ interfaces.HostInterval[i].stop[j];
        }
    }
    tableSum = sum;
}

std::string SaveFresh(const char* name, const ScanSettings& settings) {
    const std::string path = fuzz::ScratchPath(name);
    std::remove(path.c_str());
    NODULEX_FUZZ_CHECK(SaveSettings(path, settings));
    return fuzz::ReadWholeFile(path);
}

}  // namespace
}  // namespace nodulex

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // The daemon's loader copies a stored window position into the per-user profile: keep that
    // one in the scratch folder too.
    const std::string config = nodulex::fuzz::ScratchPath(nodulex::kUserConfigFolder);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace nodulex;
    const std::string profile = fuzz::WriteScratchFile(kProfileName, {data, size});

    // The daemon's record as a previous load or a broken one may have left it: nothing in it,
    // the paths included, may be relied on.
    ScanSettings daemonRecord;
    std::memset(static_cast<void*>(&daemonRecord), kStaleByte, sizeof daemonRecord);
    RequestedInterfaces requested;
    std::memset(static_cast<void*>(&requested), kStaleByte, sizeof requested);
    LoadSettings(profile, daemonRecord, requested);
    CheckRecord(daemonRecord);
    CheckInterfaces(requested);

    ScanSettings console;
    LoadSettings(profile, console);
    CheckRecord(console);
    CheckInterfaces(console);

    const std::string first = SaveFresh(kFirstSave, console);
    ScanSettings reloaded;
    LoadSettings(fuzz::ScratchPath(kFirstSave), reloaded);
    NODULEX_FUZZ_CHECK(SaveFresh(kSecondSave, reloaded) == first);
    return 0;
}
