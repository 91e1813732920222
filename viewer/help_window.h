// The help book: the operator's guide, shipped beside the program as Markdown and shown in a
// window of its own.
#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace nodulex::viewer {

inline constexpr char kHelpBookName[] = "operators-guide.md";

// The guide beside the program, else in the shared documentation folder of an installation;
// empty when neither exists.
QString FindHelpBook();

class HelpWindow : public QWidget {
  public:
    explicit HelpWindow(const QString& bookPath);
    QTextBrowser* browser() const { return browser_; }

  private:
    QTextBrowser* browser_;
};

// Shows the help book, reusing `window` when it is still open (it is replaced by a new one
// otherwise). A missing book shows nothing. Returns the window shown, or nullptr.
HelpWindow* ShowHelpBook(HelpWindow* window);

}  // namespace nodulex::viewer
