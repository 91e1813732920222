/*
 * Places widgets from coordinates in font-relative units, whose y counts up from the dialog's
 * bottom edge, by converting them to Qt pixels counted down from the top.
 */
#include "common/ui/dialog_units.h"

#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace nodulex {
namespace {

constexpr int kUnitsPerCharWidth = 4;
constexpr int kUnitsPerLineHeight = 8;

// Adding half the divisor rounds non-negative values to the nearest pixel: 5 units at 7 pixels per
// 4 units give 37 / 4 = 9.
int ToPixels(int units, int perFontUnit, int unitsPerFontUnit) {
    return (units * perFontUnit + unitsPerFontUnit / 2) / unitsPerFontUnit;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    charWidth_ = std::max(1, metrics.averageCharWidth());
    lineHeight_ = std::max(1, metrics.height());
}

QSize DialogUnits::Size(int width, int height) const {
    return {ToPixels(width, charWidth_, kUnitsPerCharWidth),
            ToPixels(height, lineHeight_, kUnitsPerLineHeight)};
}

QRect DialogUnits::Rect(int dialogHeight, int x, int y, int width, int height) const {
    // With dialogHeight 100, y 10 and height 14 the top is at 76 units, or 152 pixels for a
    // 16-pixel line.
    const int top = ToPixels(dialogHeight - y - height, lineHeight_, kUnitsPerLineHeight);
    return {ToPixels(x, charWidth_, kUnitsPerCharWidth), top, Size(width, height).width(),
            Size(width, height).height()};
}

void DialogUnits::Place(QWidget* control, int dialogHeight, int x, int y, int width,
                        int height) const {
    QRect rect = Rect(dialogHeight, x, y, width, height);
    const int needed = control->sizeHint().height();
    if (needed > rect.height()) {
        // Raising the top by half the shortfall keeps the control centred: 20 pixels growing to 25
        // moves it up 2.
        rect.adjust(0, -(needed - rect.height()) / 2, 0, 0);
        rect.setHeight(needed);
    }
    control->setGeometry(rect);
}

}  // namespace nodulex
