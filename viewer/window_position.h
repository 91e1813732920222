// The main window's position and size between runs. The record is the toolkit's own geometry
// bytes, which nothing else looks into. At close it moves from the per-user profile into
// "NODULEX.INI" of the working directory; the daemon copies it back into the per-user profile
// when it starts, and that is where the next viewer finds it.
#pragma once

#include <QRect>
#include <vector>

class QWidget;

namespace nodulex::viewer {

inline constexpr char kWindowPositionKey[] = "WinPos";
inline constexpr char kPositionProfileName[] = "NODULEX.INI";
// Where the window opens when no position is stored: x and y of its bottom-left corner from
// the bottom-left corner of the screen, then width and height.
inline constexpr int kDefaultWindowX = 200;
inline constexpr int kDefaultWindowY = 100;
inline constexpr int kDefaultWindowWidth = 400;
inline constexpr int kDefaultWindowHeight = 450;

// The default placement as a top-left based rectangle on a screen of `screen` geometry.
QRect DefaultWindowGeometry(const QRect& screen);

// Where a window's frame goes so that all of it, title and menu bars included, lies on a
// screen: the wanted `frame` moved by the least amount into the available area of the screens
// (`areas`, the primary screen's first) that it overlaps most, or into the primary screen's
// when it overlaps none, and first shrunk to that area's size when it is larger. A frame that
// already fits stays where it is; with no areas at all it is kept as wanted.
QRect PlaceFrameOnScreen(const QRect& frame, const std::vector<QRect>& areas);

// Moves (and, when it is larger than the screen, shrinks) the window so that its frame lies in
// the available area of the current screens. A maximised or full-screen window is left to the
// window system. The frame is known only once the window has been shown; before, the
// window's own rectangle stands for it.
void KeepWindowOnScreen(QWidget& window);

// Restores the stored position and size from the per-user profile; with nothing stored (or
// nothing usable), places the window at the default. Either way the window is then kept on
// the screen. Returns whether a stored one was used.
bool RestoreWindowPosition(QWidget& window);

// The close-time sequence: restore a minimised window, store its position in the per-user
// profile, read the record back, delete the whole "Nodulex" application from the per-user
// profile, and write the record into "NODULEX.INI". Failures are ignored.
void SaveWindowPosition(QWidget& window);

}  // namespace nodulex::viewer
