#include "daemon/scan_completion.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/apply_interfaces.h"
#include "daemon/log_retention.h"
#include "daemon/metrics_file.h"
#include "daemon/operator_note.h"
#include "daemon/report_file.h"
#include "daemon/report_paths.h"
#include "daemon/reports.h"
#include "daemon/scan_history.h"

namespace nodulex {

namespace {

constexpr char kHtmlPrompt[] = "Set name for saving Nodulex results as HTML file";
constexpr char kTextPrompt[] = "Set name for saving Nodulex results as TEXT file";
constexpr std::string_view kLogPrefix = "Nodulex-";
constexpr std::string_view kLogSuffix = ".Log";
constexpr std::string_view kLogStampShape = "00000000-000000";  // "%Y%m%d-%H%M%S", 0 a digit

// Runs `write` of the file `name`. A file that is not written is skipped as before, and the
// operator is told which and why, in one line: errno as the failing call left it (the writers
// clean up with calls that leave it alone when they succeed). Returns whether it was written.
bool WriteTellingOperator(std::string_view name, const std::function<bool()>& write) {
    errno = 0;
    if (write()) {
        return true;
    }
    const int error = errno;
    NoteToOperator("could not write " + std::string(name) +
                   (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    return false;
}

ReportHeader HeaderOf(const ScanData& scan) {
    return {scan.scanStartTime, scan.networkLine, scan.haveRequester};
}

void PublishLastLog(DaemonState& state, const std::string& name) {
    std::lock_guard lock(ProcessLock());
    std::memset(state.lastLogName, 0, sizeof state.lastLogName);
    name.copy(state.lastLogName, sizeof state.lastLogName - 1);
}

// The file name of a result file, asking for one when the settings leave it empty. A name
// chosen at the prompt stays in the settings for later scans. A name that leads to one of the
// daemon's own files now (a link may have been planted since the settings came) gives way to
// the default name, or to no file.
bool ResultFileName(DaemonState& state, const ReportPathSetting& setting, const char* title,
                    std::string& name) {
    {
        std::lock_guard lock(state.settingsLock);
        char(&field)[kPathSize] = state.settings.*setting.field;
        if (field[0] == '\0' && !PromptSaveFileName(title, field)) {
            return false;
        }
        name.assign(field, strnlen(field, kPathSize));
    }
    const std::optional<std::string> safe = SafeReportPath(setting, name);
    if (!safe) {
        return false;
    }
    name = *safe;
    return true;
}

// The common log is the daemon's own: never appended to through a link.
void AppendCommonLog(const ScanData& scan, const ReportHeader& header) {
    if (IsSymbolicLink(kCommonLog)) {
        NoteToOperator(std::string(kCommonLog) +
                       " is a symbolic link: the common log is not written");
        return;
    }
    WriteTellingOperator(kCommonLog, [&] {
        return WriteTextReport(kCommonLog, ReportMode::Append, scan.hostTable, header);
    });
}

void ApplyRequestedInterfaces(DaemonState& state) {
    std::lock_guard lock(state.settingsLock);
    RebuildLiveInterfaces(state);
    const ScanSettings saved = SettingsToSave(state);
    // The rename replaces a link at the name; what the link names is not read either.
    WriteTellingOperator(kMainProfile, [&] {
        return SaveSettings(kMainProfile, saved, OtherKeys::kWindowPosition,
                            ProfileLink::TakeAsAbsent);
    });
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
        AppendCommonLog(scan, header);
        scriptArgument = "C";
    }
    const bool viewPort = state.viewPortActive.load();
    if (viewPort || (settings.AutoLog != 0 && settings.CommonLog == 0)) {
        const std::string name = PerScanLogName(scan.scanStartTime);
        const bool written = WriteTellingOperator(name, [&] {
            return WriteTextReport(name, ReportMode::ReplaceOwn, scan.hostTable, header);
        });
        scriptArgument = "S";
        // Only a complete file is published; after a failed write "See" keeps sending the
        // previous scan's file rather than a missing or partial one.
        if (viewPort && written) {
            PublishLastLog(state, name);
        }
        TrimPerScanLogs(state, name);
    }
    // The history after the logs; its changes are known before the script runs.
    ScanHistory* const history = state.history;
    if (history != nullptr) {
        history->Derive(scan, state.manufacturers);
        if (state.metrics != nullptr && history->DerivedChanges() != nullptr) {
            state.metrics->Count(*history->DerivedChanges());
        }
    }
    if (settings.AutoLog != 0) {
        const ScriptEnvironment environment =
            history != nullptr ? history->PrepareScript() : ScriptEnvironment();
        state.platform.script.Run(kPostScanScript, scriptArgument, environment);
        if (history != nullptr) {
            history->AfterScript();
        }
    }
    std::string name;
    if (settings.CreateHTML != 0 && ResultFileName(state, kHtmlPathSetting, kHtmlPrompt, name)) {
        WriteTellingOperator(name, [&] {
            return WriteHtmlReport(name, scan.hostTable, header, state.manufacturers);
        });
    }
    if (settings.AutoSave != 0 && ResultFileName(state, kTextPathSetting, kTextPrompt, name)) {
        WriteTellingOperator(name, [&] {
            return WriteTextReport(name, ReportMode::Replace, scan.hostTable, header);
        });
    }
    ApplyPendingSettings(state);
    const ScanSettings now = SettingsSnapshot(state);
    if (now.AutoRun != 0) {
        state.scanTimer.Start(now.Interval * state.minute, state.scanEvent);
    }
    // Written on the history's own thread: whatever the database does, the scan is done.
    if (history != nullptr) {
        history->Submit();
    }
    // Last, beside everything the scan was already to do: a file that fails stops nothing.
    if (state.metrics != nullptr) {
        state.metrics->Write(state);
    }
}

}  // namespace nodulex
