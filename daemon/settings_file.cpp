/*
 * Reads a settings file in steps, each of which can refuse it with one line in `error`: open and
 * read it whole, turn away a profile or a text without settings, then parse. What was parsed is
 * split at the end into scalar settings and requested interfaces.
 */
#include "daemon/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/limits.h"
#include "common/own_file.h"
#include "common/settings_text.h"

namespace nodulex {

namespace {

std::optional<std::string> ReadWhole(const std::string& path, std::string& error) {
    std::string refusal;
    const int fd = OpenOwnFile(path, O_RDONLY, refusal);
    if (fd < 0) {
        // An empty `refusal` means the open itself failed and errno holds the reason; otherwise
        // the refusal text says why the file was not accepted.
        error = refusal.empty() ? "cannot read " + path + ": " + std::strerror(errno)
                                : path + " " + refusal;
        return std::nullopt;
    }
    std::optional<std::string> text =
        ReadWholeFile(fd, path, kMaxSettingsFileBytes, "settings file", error);
    close(fd);
    return text;
}

}  // namespace

std::optional<FileSettings> ReadSettingsFile(const std::string& path, std::string& error) {
    error.clear();
    const std::optional<std::string> text = ReadWhole(path, error);
    if (!text) {
        return std::nullopt;
    }
    if (LooksLikeProfile(*text)) {
        error = path + " is a profile, not the readable form (nodulexctl get prints that form)";
        return std::nullopt;
    }
    if (!HoldsASettingLine(*text)) {
        error = path +
                " holds no settings (for the defaults, give one of them, such as "
                "\"ArpTO = 6\")";
        return std::nullopt;
    }
    std::vector<SettingsTextError> errors;
    const std::optional<ScanSettings> parsed = ParseSettingsText(*text, errors);
    if (!parsed) {
        error = errors.empty() ? path + " cannot be read as settings"
                               : DescribeSettingsTextError(path, errors.front());
        // Only the first refused line is described and the others are counted: three errors end in
        // "(and 2 more refused lines)".
        if (errors.size() > 1) {
            error += " (and " + std::to_string(errors.size() - 1) + " more refused lines)";
        }
        return std::nullopt;
    }
    FileSettings file;
    file.settings = *parsed;
    // The casts copy just the InterfaceSet part that both types share. The same part is then
    // blanked in `settings`, so the interfaces appear as requested and not as live.
    static_cast<InterfaceSet&>(file.requested) = static_cast<const InterfaceSet&>(*parsed);
    static_cast<InterfaceSet&>(file.settings) = InterfaceSet{};
    return file;
}

}  // namespace nodulex
