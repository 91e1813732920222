/*
 * Builds the box on the stack and runs it in a nested event loop, so the call returns only once
 * the dialog has closed. The widgets are created with new but belong to the box through their
 * parents and are destroyed with it. The dialog's result is not used.
 */
#include "viewer/about_box.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/limits.h"
#include "common/ui/find_by_id.h"
#include "common/ui/fonts.h"
#include "common/ui/password_dialog.h"

namespace nodulex::viewer {

void ShowAboutBox(QWidget* owner) {
    QDialog box(owner, Qt::Dialog | Qt::FramelessWindowHint);
    SetId(&box, kAboutBoxId);
    box.setFont(PresentationFont());
    auto* outer = new QVBoxLayout(&box);
    // Without margins the frame lies right at the window's edge.
    outer->setContentsMargins(0, 0, 0, 0);
    // Without a title bar the box draws its own border.
    auto* frame = new QFrame(&box);
    frame->setFrameShape(QFrame::Box);
    outer->addWidget(frame);

    auto* layout = new QVBoxLayout(frame);
    auto* banner = new QLabel(QString::fromLatin1(kProgramTitle), frame);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setFont(PresentationFont(kBannerFontPoints));
    banner->setAlignment(Qt::AlignCenter);
    layout->addWidget(banner);
    auto* ok = new QPushButton(QStringLiteral("&OK"), frame);
    SetId(ok, kOkButtonId);
    ok->setDefault(true);
    // Accepting the dialog is what ends exec below.
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    box.exec();
}

}  // namespace nodulex::viewer
