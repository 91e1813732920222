#include "console/console_icon.h"

#include <QPainter>
#include <QPixmap>
#include <array>

namespace nodulex::console {
namespace {

constexpr int kIconSize = 32;

}  // namespace

QIcon ConsoleIcon() {
    // A settings sheet with three sliders, drawn rather than shipped, so the program is one file.
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(QColor(255, 255, 224));
    painter.drawRect(4, 3, 24, 26);
    constexpr std::array<int, 3> kRowY = {10, 16, 22};
    constexpr std::array<int, 3> kKnobX = {18, 10, 14};
    for (std::size_t i = 0; i < kRowY.size(); ++i) {
        painter.setPen(QPen(Qt::black, 2));
        painter.drawLine(8, kRowY[i], 24, kRowY[i]);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(QColor(0, 128, 255));
        painter.drawRect(kKnobX[i] - 2, kRowY[i] - 3, 4, 6);
    }
    return QIcon(pixmap);
}

}  // namespace nodulex::console
