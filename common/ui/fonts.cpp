/*
 * Requests the font by family name, with a sans-serif hint for substitution.
 */
#include "common/ui/fonts.h"

#include <QString>

namespace nodulex {

QFont PresentationFont(int pointSize) {
    QFont font(QStringLiteral("Sans Serif"), pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace nodulex
