/*
 * Turns a settings file into the profile that goes to the daemon, from either of two forms told
 * apart by their content. A raw profile is parsed only to check it and passes on unchanged, while
 * readable text is parsed into a record that is then formatted as a profile. Each refusal is told
 * through the context before std::nullopt is returned.
 */
#include "ctl/settings_input.h"

#include <cstdint>
#include <span>
#include <vector>

#include "common/limits.h"
#include "common/profile_store.h"
#include "common/settings_text.h"

namespace nodulex::ctl {

std::string InputName(const std::string& fileName) {
    return fileName == "-" ? "standard input" : fileName;
}

std::optional<SettingsInput> ReadSettingsInput(const Context& context,
                                               const std::string& fileName) {
    std::string problem;
    const std::optional<std::string> text = ReadInput(fileName, problem);
    if (!text) {
        context.Fail(kExitUsage, problem);
        return std::nullopt;
    }
    const std::string name = InputName(fileName);
    if (LooksLikeProfile(*text)) {
        ProfileError error;
        const std::optional<ProfileContents> contents = ParseProfile(
            std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()), &error);
        if (!contents) {
            context.Fail(kExitUsage, DescribeProfileError(name, error));
            return std::nullopt;
        }
        if (!contents->contains(kApplicationName)) {
            context.Fail(kExitUsage, name + ": the profile has no [" +
                                         std::string(kApplicationName) +
                                         "] section, so it holds no settings");
            return std::nullopt;
        }
        // Without a record there is nothing to compare a read-back with, so callers must allow for
        // its absence.
        return SettingsInput{*text, std::nullopt};
    }
    // A file without a single setting would put every default, no interfaces among them: more
    // likely a get that failed into it than what the operator means.
    if (!HoldsASettingLine(*text)) {
        context.Fail(kExitUsage, name +
                                     " holds no settings (to put the defaults, give one of them, "
                                     "such as \"ArpTO = 6\")");
        return std::nullopt;
    }
    std::vector<SettingsTextError> errors;
    std::optional<ScanSettings> record = ParseSettingsText(*text, errors);
    if (!record) {
        // The whole list of errors is told in one go, so several bad lines can be mended before
        // the next try.
        for (const SettingsTextError& error : errors) {
            context.Note(DescribeSettingsTextError(name, error));
        }
        return std::nullopt;
    }
    // The profile is built from the record and not from the text, so both members hold the same
    // settings.
    return SettingsInput{FormatSettingsProfile(*record), record};
}

}  // namespace nodulex::ctl
