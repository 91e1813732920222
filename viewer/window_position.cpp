#include "viewer/window_position.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/limits.h"
#include "common/profile_store.h"

namespace nodulex::viewer {
namespace {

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
    if (!size) {
        return std::nullopt;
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
    const int top = screen.top() + screen.height() - kDefaultWindowY - kDefaultWindowHeight;
    return {screen.left() + kDefaultWindowX, top, kDefaultWindowWidth, kDefaultWindowHeight};
}

bool RestoreWindowPosition(QWidget& window) {
    if (const auto record = ReadUserRecord()) {
        const QByteArray bytes(reinterpret_cast<const char*>(record->data()),
                               static_cast<qsizetype>(record->size()));
        if (window.restoreGeometry(bytes)) {
            return true;
        }
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geometry = DefaultWindowGeometry(screen != nullptr ? screen->geometry() : QRect());
    window.resize(geometry.size());
    window.move(geometry.topLeft());
    return false;
}

void SaveWindowPosition(QWidget& window) {
    if (window.isMinimized()) {
        window.showNormal();
    }
    const QByteArray geometry = window.saveGeometry();
    const std::span<const uint8_t> stored(reinterpret_cast<const uint8_t*>(geometry.constData()),
                                          static_cast<std::size_t>(geometry.size()));
    WriteUserProfileData(kApplicationName, kWindowPositionKey, stored);
    // The record as the profile holds it; should the per-user profile be unusable, the bytes
    // just taken still reach NODULEX.INI.
    const std::optional<std::vector<uint8_t>> readBack = ReadUserRecord();
    const std::vector<uint8_t> record =
        readBack ? *readBack : std::vector<uint8_t>(stored.begin(), stored.end());
    DeleteUserApplication();
    if (std::optional<Profile> file = Profile::Open(kPositionProfileName)) {
        file->Write(kApplicationName, kWindowPositionKey, record);
        file->Close();
    }
}

}  // namespace nodulex::viewer
