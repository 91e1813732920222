// The NetBIOS phase this machine offers.
#pragma once

#include <memory>

#include "daemon/netbios_phase.h"

namespace nodulex {

std::unique_ptr<NetbiosPhase> MakeNetbiosPhase();

}  // namespace nodulex
