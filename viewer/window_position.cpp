/*
 * Brings a window back to its stored geometry or a default one, fits its frame to a screen, and
 * stores the geometry again at close. Both outcomes of RestoreWindowPosition end in
 * KeepWindowOnScreen, which gathers the screen areas, has PlaceFrameOnScreen work out the
 * rectangle and applies it. SaveWindowPosition shares the record reader with the restore and must
 * call it before the per-user entry is deleted.
 */
#include "viewer/window_position.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/limits.h"
#include "common/profile_store.h"

namespace nodulex::viewer {
namespace {

// Yields nothing when the path, the profile, the entry or its data cannot be had, so callers need
// only one test for all of these.
std::optional<std::vector<uint8_t>> ReadUserRecord() {
    const std::string path = UserProfilePath();
    if (path.empty()) {
        return std::nullopt;
    }
    const std::optional<Profile> profile = Profile::Open(path);
    if (!profile) {
        return std::nullopt;
    }
    const std::optional<std::size_t> size =
        profile->QuerySize(kApplicationName, kWindowPositionKey);
    // The size is checked before the buffer is allocated, so an oversized entry costs no memory.
    if (!size || *size > kMaxWindowPositionSize) {
        return std::nullopt;  // none, or no record of ours
    }
    std::vector<uint8_t> record(*size);
    if (!profile->QueryData(kApplicationName, kWindowPositionKey, record)) {
        return std::nullopt;
    }
    return record;
}

void DeleteUserApplication() {
    const std::string path = UserProfilePath();
    std::optional<Profile> profile = path.empty() ? std::nullopt : Profile::Open(path);
    if (profile && profile->contents().contains(kApplicationName)) {
        profile->DeleteApplication(kApplicationName);
        profile->Close();
    }
}

}  // namespace

QRect DefaultWindowGeometry(const QRect& screen) {
    // On a 1920 by 1080 screen at the origin, top is 1080 - 100 - 450 = 530, which leaves 100
    // pixels below the window.
    const int top = screen.top() + screen.height() - kDefaultWindowY - kDefaultWindowHeight;
    return {screen.left() + kDefaultWindowX, top, kDefaultWindowWidth, kDefaultWindowHeight};
}

QRect PlaceFrameOnScreen(const QRect& frame, const std::vector<QRect>& areas) {
    if (areas.empty()) {
        return frame;
    }
    // The first area stands unless another overlaps the frame; on equal overlaps the earlier one
    // wins.
    QRect area = areas.front();
    qint64 bestOverlap = 0;
    for (const QRect& candidate : areas) {
        const QRect overlap = candidate.intersected(frame);
        // The 64-bit first factor makes the whole product 64 bits wide, so large areas cannot
        // overflow an int.
        const qint64 size = qint64{overlap.width()} * overlap.height();
        if (!overlap.isEmpty() && size > bestOverlap) {
            bestOverlap = size;
            area = candidate;
        }
    }
    // The size is cut first because std::clamp needs an upper bound that is not below the lower
    // one. In an area from x = 0 and 1920 wide, a frame 400 wide at x = 1800 has the upper bound
    // 1520 and moves there.
    const QSize size = frame.size().boundedTo(area.size());
    const int x = std::clamp(frame.left(), area.left(), area.left() + area.width() - size.width());
    const int y = std::clamp(frame.top(), area.top(), area.top() + area.height() - size.height());
    return {QPoint(x, y), size};
}

void KeepWindowOnScreen(QWidget& window) {
    if (window.isMaximized() || window.isFullScreen()) {
        return;
    }
    std::vector<QRect> areas;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) {
        // The primary screen has to go in first, as PlaceFrameOnScreen falls back on the front
        // element.
        areas.push_back(primary->availableGeometry());
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            areas.push_back(screen->availableGeometry());
        }
    }
    const QRect frame = window.frameGeometry();
    const QRect placed = PlaceFrameOnScreen(frame, areas);
    if (placed == frame) {
        return;
    }
    // The frame's borders and bars stay as they are; the client area gives up what the frame
    // has to lose.
    const QSize client = window.size() - (frame.size() - placed.size());
    // A frame 1000 high around a client area of 960, placed in an area 900 high, loses 100, so the
    // client area becomes 860 and the 40 of bars remain.
    window.resize(client);
    window.move(placed.topLeft());  // a window's position is that of its frame
}

bool RestoreWindowPosition(QWidget& window) {
    if (const auto record = ReadUserRecord()) {
        const QByteArray bytes(reinterpret_cast<const char*>(record->data()),
                               static_cast<qsizetype>(record->size()));
        // restoreGeometry returns false for bytes it does not recognise; control then drops to the
        // default placement below.
        if (window.restoreGeometry(bytes)) {
            KeepWindowOnScreen(window);
            return true;
        }
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The default counts from the full screen geometry, panels included; the later
    // KeepWindowOnScreen call corrects it to the available area.
    const QRect geometry = DefaultWindowGeometry(screen != nullptr ? screen->geometry() : QRect());
    window.resize(geometry.size());
    window.move(geometry.topLeft());
    KeepWindowOnScreen(window);
    return false;
}

void SaveWindowPosition(QWidget& window) {
    if (window.isMinimized()) {
        window.showNormal();
    }
    const QByteArray geometry = window.saveGeometry();
    // The span only borrows the bytes of `geometry`, which must stay alive and unchanged until the
    // last use of `stored`.
    const std::span<const uint8_t> stored(reinterpret_cast<const uint8_t*>(geometry.constData()),
                                          static_cast<std::size_t>(geometry.size()));
    WriteUserProfileData(kApplicationName, kWindowPositionKey, stored);
    // The record as the profile holds it; should the per-user profile be unusable, the bytes
    // just taken still reach NODULEX.INI.
    const std::optional<std::vector<uint8_t>> readBack = ReadUserRecord();
    const std::vector<uint8_t> record =
        readBack ? *readBack : std::vector<uint8_t>(stored.begin(), stored.end());
    // By now `record` is a copy of its own, so deleting the entry it came from does not affect the
    // write below.
    DeleteUserApplication();
    if (std::optional<Profile> file = Profile::Open(kPositionProfileName)) {
        file->Write(kApplicationName, kWindowPositionKey, record);
        file->Close();
    }
}

}  // namespace nodulex::viewer
