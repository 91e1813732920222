#include "viewer/viewer_icon.h"

#include <QPainter>
#include <QPixmap>
#include <array>

namespace nodulex::viewer {
namespace {

constexpr int kIconSize = 32;

}  // namespace

QIcon ViewerIcon() {
    // Three hosts on one wire, drawn rather than shipped, so the program is one file.
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(4, 24, 28, 24);
    constexpr std::array<int, 3> kHostX = {4, 13, 22};
    for (const int x : kHostX) {
        painter.drawLine(x + 3, 16, x + 3, 24);
        painter.setBrush(QColor(0, 255, 0));
        painter.drawRect(x, 6, 6, 10);
    }
    return QIcon(pixmap);
}

}  // namespace nodulex::viewer
