/*
 * Computes the rectangles of the buttons, status line and table from the client area's size alone,
 * without touching a widget.
 */
#include "viewer/window_layout.h"

#include <algorithm>

namespace nodulex::viewer {
namespace {

constexpr int kGapCount = kButtonCount + 1;

// A rectangle given by its bottom-left corner, in a client area `clientHeight` high.
QRect FromBottomLeft(int clientHeight, int x, int bottom, int width, int height) {
    // At a client height of 300, a button with bottom 5 and height 25 gets y = 270. A client area
    // lower than 50 would give the table a negative height, hence the 0.
    return {x, clientHeight - bottom - height, width, std::max(0, height)};
}

}  // namespace

int ButtonGap(int width) {
    return (width - kButtonCount * kButtonWidth) / kGapCount;
}

ClientLayout LayOutClient(int width, int height) {
    ClientLayout layout;
    const int gap = ButtonGap(width);
    for (int i = 0; i < kButtonCount; ++i) {
        // At width 400 the gap is 40, so the buttons start at 40, 130, 220 and 310.
        layout.buttons[static_cast<std::size_t>(i)] = FromBottomLeft(
            height, (i + 1) * gap + i * kButtonWidth, kButtonBottom, kButtonWidth, kButtonHeight);
    }
    layout.statusLine = FromBottomLeft(height, 0, kStatusLineBottom, width, kStatusLineHeight);
    layout.table = FromBottomLeft(height, 0, kTableBottom, width, height - kTableBottom);
    return layout;
}

}  // namespace nodulex::viewer
