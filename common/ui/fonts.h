// The window programs' fonts: the toolkit's default sans serif at a given point size, the nearest
// match to the small system font the layouts were drawn for.
#pragma once

#include <QFont>

namespace nodulex {

inline constexpr int kSystemFontPoints = 9;   // windows, menus and dialogs
inline constexpr int kBannerFontPoints = 14;  // the product banner of the About boxes

QFont PresentationFont(int pointSize = kSystemFontPoints);

}  // namespace nodulex
