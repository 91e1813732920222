// Where the controls of the main window's client area go, on every resize. The rule counts from
// the bottom-left corner of the client area; the rectangles here are the toolkit's, counted
// from the top left.
#pragma once

#include <QRect>
#include <array>

namespace nodulex::viewer {

inline constexpr int kButtonCount = 4;
inline constexpr int kButtonWidth = 50;
inline constexpr int kButtonHeight = 25;
inline constexpr int kButtonBottom = 5;
inline constexpr int kStatusLineBottom = 35;
inline constexpr int kStatusLineHeight = 15;
inline constexpr int kTableBottom = 50;

struct ClientLayout {
    std::array<QRect, kButtonCount> buttons;  // Run, View, Save, Exit
    QRect statusLine;
    QRect table;
};

// The gap between the buttons and at both ends: (width - 200) / 5, truncated toward zero, so it
// is negative in a client area narrower than 200.
int ButtonGap(int width);

ClientLayout LayOutClient(int width, int height);

}  // namespace nodulex::viewer
