// Dialog layouts are given in dialog units, as the dialog templates are: a quarter of the font's
// average character width across, an eighth of its line height up, with positions counted from
// the bottom-left corner of the dialog. This turns them into widget pixels.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

namespace nodulex {

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    QSize Size(int width, int height) const;
    // The pixel rectangle, top-left based, of a control at x, y (bottom-left corner) with the
    // given size, in a dialog `dialogHeight` units high.
    QRect Rect(int dialogHeight, int x, int y, int width, int height) const;
    // Places `control` at that rectangle. A control that needs more height than the template
    // gives it (an entry field with its frame) keeps its own height, centred on the rectangle.
    void Place(QWidget* control, int dialogHeight, int x, int y, int width, int height) const;

  private:
    int charWidth_;
    int lineHeight_;
};

}  // namespace nodulex
