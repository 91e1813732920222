// The window position between runs: per-user profile, "NODULEX.INI", and the daemon's copy back.
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

struct PlacementCase {
    const char* name;
    QRect frame;
    std::vector<QRect> areas;  // the primary screen's first
    QRect placed;
};

TEST(PlaceFrameOnScreen, KeepsTheWholeFrameInsideAnAvailableArea) {
    const QRect panelled(0, 32, 1280, 992);  // a 1280x1024 screen under a 32-pixel top panel
    const QRect second(1280, 0, 1920, 1080);
    const PlacementCase cases[] = {
        {"FitsAndStays", {200, 100, 404, 480}, {panelled}, {200, 100, 404, 480}},
        // The default place on a 1920x1080 screen at scale 3: the bars would be above the top.
        {"DefaultAtScale3", {200, -190, 404, 484}, {{0, 0, 640, 360}}, {200, 0, 404, 360}},
        {"UnderThePanel", {100, 10, 400, 300}, {panelled}, {100, 32, 400, 300}},
        {"OffRightAndBottom", {1100, 900, 400, 300}, {panelled}, {880, 724, 400, 300}},
        {"LargerBothWays", {-50, -50, 2000, 1500}, {panelled}, panelled},
        {"WiderOnly", {300, 100, 1500, 300}, {panelled}, {0, 100, 1280, 300}},
        {"PartlyOnTheSecond", {3000, 500, 400, 300}, {panelled, second}, {2800, 500, 400, 300}},
        {"MostlyOnTheSecond", {1100, 100, 400, 300}, {panelled, second}, {1280, 100, 400, 300}},
        {"ScreenGoneAfterAMonitorChange", {4000, 200, 400, 300}, {panelled}, {880, 200, 400, 300}},
        {"NoScreens", {4000, 200, 400, 300}, {}, {4000, 200, 400, 300}},
    };
    for (const PlacementCase& c : cases) {
        EXPECT_EQ(PlaceFrameOnScreen(c.frame, c.areas), c.placed) << c.name;
    }
}

// A stored position that the current screens cannot show whole: saved on a monitor that is
// gone, or larger than this screen.
TEST_F(WindowPositionTest, StoredPositionOffTheScreenIsMovedAndShrunkOntoIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect stored[] = {
        {area.right() + 1000, area.bottom() + 500, 520, 380},
        {-3000, 40, 520, 380},
        {100, 100, area.width() + 400, area.height() + 300},
    };
    for (const QRect& geometry : stored) {
        QWidget saved;
        saved.setGeometry(geometry);
        const QByteArray record = saved.saveGeometry();
        ASSERT_TRUE(WriteUserProfileData("Nodulex", "WinPos",
                                         std::vector<uint8_t>(record.begin(), record.end())));
        answers_.Queue(3300, std::nullopt);
        MainWindow& window = OpenWindow();
        EXPECT_TRUE(area.contains(window.frameGeometry()))
            << "stored " << geometry.x() << "," << geometry.y() << " " << geometry.width() << "x"
            << geometry.height();
        const QSize margins = window.frameGeometry().size() - window.size();
        EXPECT_EQ(window.size(), geometry.size().boundedTo(area.size() - margins));
        window_.reset();
    }
}

// A record larger than any the viewer writes is no window position of ours: the window opens
// at the default place, whatever the record holds.
TEST_F(WindowPositionTest, StoredRecordOverTheCapIsNotUsed) {
    const QRect moved(123, 77, 520, 380);
    QWidget saved;
    saved.setGeometry(moved);
    const QByteArray record = saved.saveGeometry();
    ASSERT_LT(static_cast<std::size_t>(record.size()), kMaxWindowPositionSize);
    for (const std::size_t size : {kMaxWindowPositionSize, kMaxWindowPositionSize + 1}) {
        std::vector<uint8_t> stored(record.begin(), record.end());
        stored.resize(size);  // the saved record, then zeros
        ASSERT_TRUE(WriteUserProfileData("Nodulex", "WinPos", stored));
        const QSize opened = OpenedGeometry().size();
        EXPECT_EQ(opened, size <= kMaxWindowPositionSize ? moved.size() : QSize(400, 450))
            << size << " bytes";
        window_.reset();
    }
}

// The default place at a high scale factor (in a child started with it): the screen is then
// too small for the window, whose title and menu bars would be off its top.
TEST_F(WindowPositionTest, DefaultPlaceAtAHighScaleFactorKeepsTheFrameOnTheScreen) {
    setenv("QT_SCALE_FACTOR", "3", 1);
    EXPECT_EXIT(
        {
            const QScreen* screen = QGuiApplication::primaryScreen();
            const QRect area = screen->availableGeometry();
            if (area.height() >= kDefaultWindowY + kDefaultWindowHeight) {
                std::fprintf(stderr, "the scale factor did not shrink the screen\n");
                std::_Exit(2);
            }
            const QRect frame = OpenWindow().frameGeometry();
            std::fprintf(stderr, "frame %d,%d %dx%d in %d,%d %dx%d\n", frame.x(), frame.y(),
                         frame.width(), frame.height(), area.x(), area.y(), area.width(),
                         area.height());
            std::_Exit(area.contains(frame) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "frame");
    unsetenv("QT_SCALE_FACTOR");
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
