// The main window's look: one small sans serif for everything, a pale grey client area, a white
// table with cyan selection and a green status line, all with black text.
#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>

#include "common/ui/fonts.h"
#include "viewer/main_window.h"
#include "viewer/result_table.h"

namespace nodulex::viewer {
namespace {

const QColor kPaleGray(204, 204, 204);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kCyan(0, 255, 255);
const QColor kGreen(0, 255, 0);

void Colour(QWidget* widget, const QColor& background, const QColor& text) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

void MainWindow::ApplyLook() {
    // Children without a font of their own take the window's; the menus are windows of their
    // own and are given it too.
    const QFont font = PresentationFont();
    setFont(font);
    fileMenu_->setFont(font);
    helpMenu_->setFont(font);
    Colour(client_, kPaleGray, kBlack);
    Colour(statusLine_, kGreen, kBlack);

    QPalette table = table_->palette();
    table.setColor(QPalette::Window, kWhite);
    table.setColor(QPalette::Base, kWhite);
    table.setColor(QPalette::AlternateBase, kWhite);
    table.setColor(QPalette::Button, kWhite);
    table.setColor(QPalette::WindowText, kBlack);
    table.setColor(QPalette::Text, kBlack);
    table.setColor(QPalette::ButtonText, kBlack);
    table.setColor(QPalette::Highlight, kCyan);
    table.setColor(QPalette::HighlightedText, kBlack);
    table_->setPalette(table);
    table_->setAutoFillBackground(true);
}

}  // namespace nodulex::viewer
