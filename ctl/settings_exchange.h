// The settings over the configuration port, as get, put and set use them.
#pragma once

#include <optional>
#include <string>

#include "common/scan_settings.h"
#include "ctl/context.h"

namespace nodulex::ctl {

// Reads the daemon's settings back this often after a Put, a second apart, while it refuses the
// Get because it is still applying them.
inline constexpr int kReadBackAttempts = 3;

// "Get": the daemon's profile in `profile`, and what it says in `record` when given. An exit
// status; every failure has been said.
int FetchSettings(Context& context, const Server& server, const std::string& getPassword,
                  std::string& profile, ScanSettings* record = nullptr);

// "Put" of a profile. When `sent` (the record the profile holds, all of its keys) and a Get
// password are given, the settings are read back: the daemon gives no answer to a Put, and a
// read-back that differs is how a refused Put password shows.
int SendSettings(Context& context, const Server& server, const std::string& putPassword,
                 const std::string& profile, const ScanSettings* sent = nullptr,
                 const std::optional<std::string>& getPassword = std::nullopt);

}  // namespace nodulex::ctl
