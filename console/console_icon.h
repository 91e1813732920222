// The console's frame icon.
#pragma once

#include <QIcon>

namespace nodulex::console {

QIcon ConsoleIcon();

}  // namespace nodulex::console
