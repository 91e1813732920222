#include "viewer/help_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace nodulex::viewer {
namespace {

constexpr char kHelpTitle[] = "Nodulex 2.8.0 Help";
constexpr char kInstalledDocFolder[] = "../share/doc/nodulex";  // from the program's folder
constexpr int kHelpWidth = 640;
constexpr int kHelpHeight = 560;

}  // namespace

QString FindHelpBook() {
    const QDir programFolder(QCoreApplication::applicationDirPath());
    for (const QString& candidate :
         {programFolder.filePath(QString::fromLatin1(kHelpBookName)),
          programFolder.filePath(QString::fromLatin1(kInstalledDocFolder) + QLatin1Char('/') +
                                 QString::fromLatin1(kHelpBookName))}) {
        if (QFileInfo(candidate).isFile()) {
            return QFileInfo(candidate).absoluteFilePath();
        }
    }
    return {};
}

HelpWindow::HelpWindow(const QString& bookPath) : browser_(new QTextBrowser(this)) {
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1(kHelpTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->setOpenExternalLinks(true);
    browser_->setSearchPaths({QFileInfo(bookPath).absolutePath()});
    QFile book(bookPath);
    if (book.open(QIODevice::ReadOnly)) {
        browser_->setMarkdown(QString::fromUtf8(book.readAll()));
    }
    resize(kHelpWidth, kHelpHeight);
}

HelpWindow* ShowHelpBook(HelpWindow* window) {
    if (window == nullptr) {
        const QString book = FindHelpBook();
        if (book.isEmpty()) {
            return nullptr;
        }
        window = new HelpWindow(book);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace nodulex::viewer
