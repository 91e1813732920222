// The About box (dialog 400): the product banner and an OK button, without a title bar.
#pragma once

class QWidget;

namespace nodulex::viewer {

inline constexpr int kAboutBoxId = 400;

// Shows the box, modal to `owner`, until OK is pressed.
void ShowAboutBox(QWidget* owner);

}  // namespace nodulex::viewer
