// The layout rule of the main window's client area, counted from its bottom-left corner.
#include <QLabel>

#include "viewer/viewer_window_fixture.h"
#include "viewer/window_layout.h"

namespace nodulex::viewer::test {
namespace {

struct GapCase {
    int width;
    std::array<int, 4> buttonX;
};

TEST(LayOutClient, ButtonsShareTheWidthWithGapsTruncatedTowardZero) {
    const GapCase cases[] = {
        {400, {40, 130, 220, 310}},
        {650, {90, 230, 370, 510}},
        {197, {0, 50, 100, 150}},   // (197 - 200) / 5 is 0, not -1
        {150, {-10, 30, 70, 110}},  // narrower than the buttons: the gap goes negative
    };
    for (const GapCase& c : cases) {
        const ClientLayout layout = LayOutClient(c.width, 450);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(layout.buttons[i], QRect(c.buttonX[i], 450 - 5 - 25, 50, 25))
                << "width " << c.width << ", button " << i;
        }
        EXPECT_EQ(layout.statusLine, QRect(0, 450 - 35 - 15, c.width, 15));
        EXPECT_EQ(layout.table, QRect(0, 0, c.width, 400));
    }
    // Too low for the table: it gets no height rather than a negative one.
    EXPECT_EQ(LayOutClient(400, 40).table.height(), 0);
}

TEST_F(ViewerWindowTest, ControlsFollowEveryResize) {
    answers_.Queue(3300, std::nullopt);
    MainWindow& window = OpenWindow();
    const int ids[] = {kRunButtonId, kViewButtonId, kSaveButtonId, kExitButtonId};
    for (const GapCase& c :
         {GapCase{400, {40, 130, 220, 310}}, GapCase{650, {90, 230, 370, 510}}}) {
        window.client()->resize(c.width, 300);
        ASSERT_EQ(window.client()->size(), QSize(c.width, 300));
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(Button(ids[i])->geometry(), QRect(c.buttonX[i], 270, 50, 25));
        }
        EXPECT_EQ(Control<QLabel>(kStatusLineId)->geometry(), QRect(0, 250, c.width, 15));
        EXPECT_EQ(Control(kTableId)->geometry(), QRect(0, 0, c.width, 250));
    }
    EXPECT_EQ(Button(kRunButtonId)->text(), QStringLiteral("&Run"));
    EXPECT_EQ(Button(kViewButtonId)->text(), QStringLiteral("&View"));
    EXPECT_EQ(Button(kSaveButtonId)->text(), QStringLiteral("&Save"));
    EXPECT_EQ(Button(kExitButtonId)->text(), QStringLiteral("&Exit"));
}

}  // namespace
}  // namespace nodulex::viewer::test
