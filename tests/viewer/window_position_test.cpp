// The window position between runs: per-user profile, "NODULEX.INI", and the daemon's copy back.
#include <QGuiApplication>
#include <QScreen>

#include "common/profile_store.h"
#include "common/scan_settings.h"
#include "viewer/viewer_window_fixture.h"
#include "viewer/window_position.h"

namespace nodulex::viewer::test {
namespace {

std::optional<ProfileContents> ContentsOf(const std::string& fileName) {
    const std::optional<Profile> profile = Profile::Open(fileName);
    return profile ? std::optional(profile->contents()) : std::nullopt;
}

class WindowPositionTest : public ViewerWindowTest {
  protected:
    WindowPositionTest() { answers_.Queue(3300, std::nullopt); }

    QRect OpenedGeometry() {
        answers_.Queue(3300, std::nullopt);
        MainWindow& window = OpenWindow();
        return window.geometry();
    }
    // The daemon's start in this folder: its loader copies "WinPos" into the per-user profile.
    void StartDaemonLoader() {
        ScanSettings settings;
        RequestedInterfaces requested;
        LoadSettings(kPositionProfileName, settings, requested);
    }
};

TEST(DefaultWindowGeometry, CountsTheCornerFromTheBottomOfTheScreen) {
    EXPECT_EQ(DefaultWindowGeometry(QRect(0, 0, 1024, 768)), QRect(200, 768 - 100 - 450, 400, 450));
    EXPECT_EQ(DefaultWindowGeometry(QRect(1920, 0, 800, 600)), QRect(2120, 50, 400, 450));
}

TEST_F(WindowPositionTest, PositionTravelsThroughNodulexIniAndTheDaemon) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(OpenedGeometry().size(), QSize(400, 450)) << "nothing stored yet";
    EXPECT_EQ(window_->pos(), DefaultWindowGeometry(screen).topLeft());

    // Another key of the application goes too; other applications stay.
    ASSERT_TRUE(WriteUserProfileData("Nodulex", "Stale", std::vector<uint8_t>{1}));
    ASSERT_TRUE(WriteUserProfileData("Other", "Key", std::vector<uint8_t>{2}));
    const QRect moved(123, 77, 520, 380);
    window_->setGeometry(moved);
    const QByteArray record = window_->saveGeometry();
    window_->close();
    window_.reset();

    const auto ini = ContentsOf(kPositionProfileName);
    ASSERT_TRUE(ini);
    ASSERT_TRUE(ini->contains("Nodulex") && ini->at("Nodulex").contains("WinPos"));
    EXPECT_EQ(ini->at("Nodulex").at("WinPos"), ProfileValue(record.begin(), record.end()));
    const auto user = ContentsOf(UserProfilePath());
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->contains("Nodulex"));
    EXPECT_TRUE(user->contains("Other"));

    // Without a daemon start in between the viewer finds nothing and opens at the default.
    EXPECT_EQ(OpenedGeometry().size(), QSize(400, 450));
    window_.reset();  // without closing: NODULEX.INI keeps the moved window's record

    StartDaemonLoader();
    EXPECT_EQ(OpenedGeometry(), moved);
}

TEST_F(WindowPositionTest, ExistingSettingsInNodulexIniAreKept) {
    ScanSettings settings;
    settings.Interval = 30;
    ASSERT_TRUE(SaveSettings(kPositionProfileName, settings));
    OpenedGeometry();
    window_->close();
    ScanSettings loaded;
    LoadSettings(kPositionProfileName, loaded);
    EXPECT_EQ(loaded.Interval, 30u);
    EXPECT_TRUE(ContentsOf(kPositionProfileName)->at("Nodulex").contains("WinPos"));
}

}  // namespace
}  // namespace nodulex::viewer::test
