#include "viewer/help_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "viewer/help_anchors.h"

namespace nodulex::viewer {
namespace {

constexpr char kHelpTitle[] = "Nodulex 2.8.0 Help";
constexpr char kInstalledDocFolder[] = "../share/nodulex/help";  // from the program's folder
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
        // The guide is plain Markdown: text that looks like a tag ("<IP address>") is shown as
        // written instead of swallowing what follows it.
        browser_->document()->setMarkdown(
            QString::fromUtf8(book.readAll()),
            QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                            QTextDocument::MarkdownNoHTML));
        AnchorHeadings(*browser_->document());
    }
    // Another page of the documentation, reached by one of its links, gets its anchors too; its
    // own "#..." part is looked for again once they are there.
    QObject::connect(browser_, &QTextBrowser::sourceChanged, browser_, [this](const QUrl& url) {
        AnchorHeadings(*browser_->document());
        if (url.hasFragment()) {
            browser_->scrollToAnchor(url.fragment());
        }
    });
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
