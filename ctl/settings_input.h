// A settings file as put and check read it: the readable form, or a raw profile.
#pragma once

#include <optional>
#include <string>

#include "common/scan_settings.h"
#include "ctl/context.h"

namespace nodulex::ctl {

struct SettingsInput {
    std::string profile;                 // what goes to the daemon
    std::optional<ScanSettings> record;  // what the readable form said; none for a raw profile
};

// The name that messages give the file: "standard input" for "-".
std::string InputName(const std::string& fileName);

// Reads and checks the file. std::nullopt when it cannot be read or is refused; then every
// refused line has been said, each with its number and setting.
std::optional<SettingsInput> ReadSettingsInput(const Context& context, const std::string& fileName);

}  // namespace nodulex::ctl
