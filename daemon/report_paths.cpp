#include "daemon/report_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/manufacturer_list.h"
#include "daemon/daemon_state.h"
#include "daemon/operator_note.h"
#include "daemon/password_file.h"
#include "daemon/platform/resolver.h"
#include "daemon/scan_completion.h"
#include "daemon/scan_history.h"
#include "daemon/script_runner.h"
#include "history/scan_spool.h"

namespace nodulex {

namespace {

// The daemon's files of fixed names; the per-scan logs are known by the shape of theirs. The
// history's are those of its default database.
constexpr std::array<std::string_view, 16> kOwnFileNames = {
    kPasswordFile,
    kMainProfile,
    kTransferProfile,
    kPostScanScript,
    kLocalServicesFile,
    kManufacturerFile,
    kCommonLog,
    history::kDefaultDatabase,
    kDefaultDatabaseLog,
    kDefaultDatabaseIndex,
    history::kHistoryLogName,
    history::kSpoolFileName,
    history::kSpoolTemporaryName,
    kChangesFile,
    kChangeProgramFile,
    kChangeProgramLog,
};

// The file at `path`, following every link; std::nullopt when there is none.
std::optional<struct stat> FileAt(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path`, a folder part and a last name as written, is an own file's name in the
// working directory `folder`: the kernel resolves the folder part ("..", links, bind mounts).
bool NamedInWorkingFolder(const std::filesystem::path& path, const struct stat& folder) {
    const std::filesystem::path parent = path.parent_path();
    const std::optional<struct stat> inside = FileAt(parent.empty() ? "." : parent.string());
    return inside && SameFile(*inside, folder) && IsOwnFileName(path.filename().string());
}

}  // namespace

bool IsOwnFileName(std::string_view name) {
    return IsPerScanLogName(name) ||
           std::find(kOwnFileNames.begin(), kOwnFileNames.end(), name) != kOwnFileNames.end();
}

bool WritesOwnFile(const std::string& path, const std::string& workingFolder) {
    const std::optional<struct stat> folder = FileAt(workingFolder);
    if (path.empty() || !folder) {
        return false;
    }
    const std::filesystem::path full = path.front() == '/'
                                           ? std::filesystem::path(path)
                                           : std::filesystem::path(workingFolder) / path;
    if (NamedInWorkingFolder(full, *folder)) {
        return true;
    }
    // The report is written to the file at the end of a link at the name.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(full, error);
    if (error) {
        return false;  // nothing there yet: the name alone decides
    }
    if (NamedInWorkingFolder(target, *folder)) {
        return true;
    }
    const std::optional<struct stat> file = FileAt(target.string());
    return file && std::any_of(kOwnFileNames.begin(), kOwnFileNames.end(), [&](auto name) {
               const std::optional<struct stat> own =
                   FileAt((std::filesystem::path(workingFolder) / name).string());
               return own && SameFile(*own, *file);
           });
}

std::optional<std::string> SafeReportPath(const ReportPathSetting& setting, const std::string& path,
                                          const std::string& workingFolder) {
    if (!WritesOwnFile(path, workingFolder)) {
        return path;
    }
    const ScanSettings defaults;
    const char(&defaultPath)[kPathSize] = defaults.*setting.field;
    const std::string refused =
        std::string(setting.key) + " \"" + path + "\" leads to one of the daemon's own files: ";
    if (path != defaultPath && !WritesOwnFile(defaultPath, workingFolder)) {
        NoteToOperator(refused + "the " + setting.report + " goes to \"" + defaultPath +
                       "\" instead");
        return std::string(defaultPath);
    }
    NoteToOperator(refused + "no " + setting.report + " is written");
    return std::nullopt;
}

void RefuseOwnFileReportPaths(ScanSettings& settings, const std::string& workingFolder) {
    const ScanSettings defaults;
    for (const ReportPathSetting& setting : {kHtmlPathSetting, kTextPathSetting}) {
        char(&field)[kPathSize] = settings.*setting.field;
        const std::string path(field, strnlen(field, kPathSize));
        if (SafeReportPath(setting, path, workingFolder) != path) {
            std::memcpy(field, defaults.*setting.field, kPathSize);
        }
    }
}

}  // namespace nodulex
