#include "daemon/scan_completion.h"

#include <cstring>
#include <mutex>

#include "daemon/apply_interfaces.h"
#include "daemon/reports.h"

namespace nodulex {

namespace {

constexpr char kHtmlPrompt[] = "Set name for saving Nodulex results as HTML file";
constexpr char kTextPrompt[] = "Set name for saving Nodulex results as TEXT file";
constexpr std::string_view kLogPrefix = "Nodulex-";
constexpr std::string_view kLogSuffix = ".Log";
constexpr std::string_view kLogStampShape = "00000000-000000";  // "%Y%m%d-%H%M%S", 0 a digit

ReportHeader HeaderOf(const ScanData& scan) {
    return {scan.scanStartTime, scan.networkLine, scan.haveRequester};
}

void PublishLastLog(DaemonState& state, const std::string& name) {
    std::lock_guard lock(ProcessLock());
    std::memset(state.lastLogName, 0, sizeof state.lastLogName);
    name.copy(state.lastLogName, sizeof state.lastLogName - 1);
}

// The file name of a result file, asking for one when the settings leave it empty. A name
// chosen at the prompt stays in the settings for later scans.
bool ResultFileName(DaemonState& state, char (ScanSettings::*path)[kPathSize], const char* title,
                    std::string& name) {
    std::lock_guard lock(state.settingsLock);
    char(&field)[kPathSize] = state.settings.*path;
    if (field[0] == '\0' && !PromptSaveFileName(title, field)) {
        return false;
    }
    name.assign(field, strnlen(field, kPathSize));
    return true;
}

void ApplyRequestedInterfaces(DaemonState& state) {
    std::lock_guard lock(state.settingsLock);
    RebuildLiveInterfaces(state);
    SaveSettings(kMainProfile, SettingsToSave(state), OtherKeys::kWindowPosition);
}

// Under the event's lock, where the configuration port decides to defer: a "Put" that found the
// settings busy while they were applied is never left behind when the claim goes.
bool ReleaseSettingsUnlessPending(DaemonState& state) {
    return state.scanEvent.WithLock([&](uint32_t&) {
        if (state.flags.settingsPending.exchange(0) != 0) {
            return false;
        }
        --state.flags.settingsBusy;
        return true;
    });
}

}  // namespace

std::string PerScanLogName(const std::tm& scanStartTime) {
    char stamp[kTimeTextSize] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &scanStartTime);
    return std::string(kLogPrefix) + stamp + std::string(kLogSuffix);
}

bool IsPerScanLogName(std::string_view name) {
    if (name.size() != kLogPrefix.size() + kLogStampShape.size() + kLogSuffix.size() ||
        !name.starts_with(kLogPrefix) || !name.ends_with(kLogSuffix)) {
        return false;
    }
    const std::string_view stamp = name.substr(kLogPrefix.size(), kLogStampShape.size());
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        if (kLogStampShape[i] == '0' ? !digit : stamp[i] != kLogStampShape[i]) {
            return false;
        }
    }
    return true;
}

bool PromptSaveFileName(const char*, char (&)[kPathSize]) {
    return false;
}

void ApplyClaimedSettings(DaemonState& state) {
    do {
        ApplyRequestedInterfaces(state);
    } while (!ReleaseSettingsUnlessPending(state));
}

void ApplyPendingSettings(DaemonState& state) {
    const bool claimed = state.scanEvent.WithLock([&](uint32_t&) {
        if (state.flags.settingsPending.exchange(0) == 0) {
            return false;
        }
        ++state.flags.settingsBusy;
        return true;
    });
    if (claimed) {
        ApplyClaimedSettings(state);
    }
}

void CompleteScan(DaemonState& state) {
    const ScanData& scan = state.scan;
    const ReportHeader header = HeaderOf(scan);
    const ScanSettings settings = SettingsSnapshot(state);
    std::string scriptArgument;

    if (settings.AutoLog != 0 && settings.CommonLog != 0) {
        WriteTextReport(kCommonLog, ReportMode::Append, scan.hostTable, header);
        scriptArgument = "C";
    }
    const bool viewPort = state.viewPortActive.load();
    if (viewPort || (settings.AutoLog != 0 && settings.CommonLog == 0)) {
        const std::string name = PerScanLogName(scan.scanStartTime);
        const bool written = WriteTextReport(name, ReportMode::Replace, scan.hostTable, header);
        scriptArgument = "S";
        // Only a complete file is published; after a failed write "See" keeps sending the
        // previous scan's file rather than a missing or partial one.
        if (viewPort && written) {
            PublishLastLog(state, name);
        }
    }
    if (settings.AutoLog != 0) {
        state.platform.script.Run(kPostScanScript, scriptArgument);
    }
    std::string name;
    if (settings.CreateHTML != 0 &&
        ResultFileName(state, &ScanSettings::HTMLpath, kHtmlPrompt, name)) {
        WriteHtmlReport(name, scan.hostTable, header, state.manufacturers);
    }
    if (settings.AutoSave != 0 &&
        ResultFileName(state, &ScanSettings::TEXTpath, kTextPrompt, name)) {
        WriteTextReport(name, ReportMode::Replace, scan.hostTable, header);
    }
    ApplyPendingSettings(state);
    const ScanSettings now = SettingsSnapshot(state);
    if (now.AutoRun != 0) {
        state.scanTimer.Start(now.Interval * state.minute, state.scanEvent);
    }
}

}  // namespace nodulex
