// The viewer's window icon.
#pragma once

#include <QIcon>

namespace nodulex::viewer {

QIcon ViewerIcon();

}  // namespace nodulex::viewer
