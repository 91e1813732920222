// The help book's links: every "#..." link of the guide leads to its heading, and links to
// other pages keep working as links.
#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <fstream>
#include <vector>

#include "viewer/help_anchors.h"
#include "viewer/help_window.h"

namespace nodulex::viewer::test {
namespace {

// Checks the help book in three steps: the rule that turns a heading into a link name, the pass
// that puts these names on a document's headings, and the shown window, where links are clicked
// and the scroll position is read back. The window tests open a book, collect its links from the
// text fragments, click one by its text position and look up the target heading by anchor name.
// The window has to be laid out for this, since clicks and positions come from cursor rectangles.
// A slug case pairs a heading with its expected name.
struct SlugCase {
    const char* heading;
    const char* slug;
};

// Letters are lowered, each space becomes a hyphen, and punctuation other than underscores and
// hyphens is dropped, so "2.8.0?" ends as "280". Two spaces give two hyphens, and letters outside
// ASCII are kept.
TEST(HeadingSlug, FollowsTheRuleOfTheGuidesLinks) {
    const SlugCase cases[] = {
        {"Setting up", "setting-up"},
        {"The post-scan script", "the-post-scan-script"},
        {"Ports and passwords", "ports-and-passwords"},
        {"What's new in 2.8.0?", "whats-new-in-280"},
        {"NODULEX.CFR and `WinPos`", "nodulexcfr-and-winpos"},
        {"Two  spaces_and_underscores", "two--spaces_and_underscores"},
        {"Übersicht (Größe)", "übersicht-größe"},
        {"", ""},
    };
    for (const SlugCase& c : cases) {
        EXPECT_EQ(HeadingSlug(QString::fromUtf8(c.heading)), QString::fromUtf8(c.slug))
            << c.heading;
    }
}

// Numbering goes by name and ignores the heading level: the third "Notes" is one level deeper and
// still becomes notes-2.
TEST(AnchorHeadings, RepeatedHeadingsGetNumberedNamesAndASecondPassChangesNothing) {
    QTextDocument document;
    document.setMarkdown(
        QStringLiteral("# Guide\n\n## Notes\n\ntext\n\n## Notes\n\n### Notes\n\n"
                       "## [Linked](https://example.org/) heading\n"));
    const QStringList expected = {"guide", "notes", "notes-1", "notes-2", "linked-heading"};
    EXPECT_EQ(AnchorHeadings(document), expected);
    // A second pass must find the same names again instead of counting on to notes-3.
    EXPECT_EQ(AnchorHeadings(document), expected);
    // The link inside a heading still leads where it did.
    bool linkKept = false;
    // Link targets sit in the character formats of the fragments inside a block, which naming the
    // heading could overwrite, hence the inner loop.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            linkKept |= it.fragment().charFormat().anchorHref() == "https://example.org/";
        }
    }
    EXPECT_TRUE(linkKept);
}

// The help window on the real guide, shown, so that the browser lays it out and scrolls.
class HelpLinks : public testing::Test {
  protected:
    // Must run before any other helper, as window_ is null until then.
    void Open(const QString& book) {
        window_ = std::make_unique<HelpWindow>(book);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    QTextBrowser& browser() { return *window_->browser(); }
    QScrollBar& scroll() { return *browser().verticalScrollBar(); }

    struct Link {
        int position;  // the middle of the link's text
        QString href;
    };
    // Headings named for links are anchors too, but without a target, so the empty href filters
    // them out. A fragment at position 10 with 7 characters gives position 13. The positions hold
    // only while the browser shows the same document.
    std::vector<Link> Links() {
        std::vector<Link> links;
        for (QTextBlock block = browser().document()->begin(); block.isValid();
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.charFormat().isAnchor() &&
                    !fragment.charFormat().anchorHref().isEmpty()) {
                    links.push_back({fragment.position() + fragment.length() / 2,
                                     fragment.charFormat().anchorHref()});
                }
            }
        }
        return links;
    }
    // The heading that `name` leads to, if any.
    QTextBlock Heading(const QString& name) {
        for (QTextBlock block = browser().document()->begin(); block.isValid();
             block = block.next()) {
            if (block.blockFormat().headingLevel() > 0 &&
                block.charFormat().anchorNames().contains(name)) {
                return block;
            }
        }
        // An invalid block means that no heading has the name; callers test isValid() before they
        // measure it.
        return {};
    }
    // Scrolls the link into view and clicks it, as the reader would.
    void Click(const Link& link) {
        QTextCursor cursor(browser().document());
        cursor.setPosition(link.position);
        browser().setTextCursor(cursor);
        // Has to come before the rectangle is taken: cursorRect is in viewport coordinates and
        // changes with the scrolling.
        browser().ensureCursorVisible();
        QTest::mouseClick(browser().viewport(), Qt::LeftButton, {},
                          browser().cursorRect(cursor).center());
    }
    // Where the view shows `block`: the top of its first line, in the viewport.
    int TopInView(const QTextBlock& block) {
        // Negative when the block starts above the visible part, and at least the viewport's
        // height when it starts below it.
        return browser().cursorRect(QTextCursor(block)).top();
    }

    std::unique_ptr<HelpWindow> window_;
};

TEST_F(HelpLinks, EveryContentsLinkOfTheGuideScrollsToItsHeading) {
    const QString book = FindHelpBook();
    ASSERT_FALSE(book.isEmpty());
    Open(book);
    std::vector<Link> internal;
    for (const Link& link : Links()) {
        if (link.href.startsWith('#')) {
            internal.push_back(link);
        }
    }
    // Keeps the loop below from passing on an empty or short list.
    ASSERT_GE(internal.size(), 11u) << "the contents line alone has eleven";
    for (const Link& link : internal) {
        // mid(1) drops the '#', so "#setting-up" looks for the name setting-up.
        const QTextBlock heading = Heading(link.href.mid(1));
        ASSERT_TRUE(heading.isValid()) << "no heading for " << link.href.toStdString();
        Click(link);
        // At the top of the view, unless the book ends before a whole view below it.
        const bool atTop = TopInView(heading) >= 0 && TopInView(heading) <= 2;
        const bool atEnd = scroll().value() == scroll().maximum() && TopInView(heading) >= 0 &&
                           TopInView(heading) < browser().viewport()->height();
        EXPECT_TRUE(atTop || atEnd)
            << link.href.toStdString() << " shows its heading at " << TopInView(heading)
            << ", scrolled to " << scroll().value() << " of " << scroll().maximum();
    }
}

TEST_F(HelpLinks, GuideShowsEveryHeadingWithItsText) {
    const QString book = FindHelpBook();
    ASSERT_FALSE(book.isEmpty());
    Open(book);
    // The Markdown source is read separately, so a heading lost or cut while the book is loaded
    // shows up as a difference.
    std::ifstream source(book.toStdString());
    std::vector<std::string> written;
    bool inCode = false;
    for (std::string line; std::getline(source, line);) {
        // A fence line flips the state, so a line starting with "## " inside a code block is not
        // taken for a heading.
        inCode ^= line.rfind("```", 0) == 0;
        // The space after the two signs keeps deeper headings out, matching the level 2 filter
        // below.
        if (!inCode && line.rfind("## ", 0) == 0) {
            written.push_back(line.substr(3));
        }
    }
    std::vector<std::string> shown;
    for (QTextBlock block = browser().document()->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 2) {
            shown.push_back(block.text().toStdString());
        }
    }
    // The source side is raw text, so this comparison holds only while these headings have no
    // inline markup, which the shown text would lack.
    EXPECT_EQ(shown, written);
}

// A link to a page outside goes to the desktop's handler and leaves the view alone; a link to
// another page of the documentation opens it, with its own headings' anchors.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> opened;
  public Q_SLOTS:
    // Must stay a slot, because the desktop services call it by its name, "open".
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(HelpLinks, LinksToOtherPagesKeepWorking) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto write = [&](const char* name, const char* text) {
        std::ofstream(folder.filePath(QString::fromLatin1(name)).toStdString()) << text;
    };
    write("book.md", "# Book\n\n[Outside](https://example.org/page) and [Other](other.md#far)\n");
    std::string other = "# Other\n\n";
    // 200 paragraphs push the last heading well below the first view, so it can be visible only if
    // the link's fragment was followed.
    for (int i = 0; i < 200; ++i) {
        other += "line " + std::to_string(i) + "\n\n";
    }
    other += "## Far\n\nthe end\n";
    write("other.md", other.c_str());
    UrlRecorder recorder;
    // Takes https links away from the desktop, so the test opens no real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    Open(folder.filePath(QStringLiteral("book.md")));
    const std::vector<Link> links = Links();
    ASSERT_EQ(links.size(), 2u);

    Click(links[0]);
    // Unset before the recorder goes out of scope, as the handler would otherwise point to a
    // destroyed object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0], QUrl("https://example.org/page"));
    // The view still shows book.md, which also keeps the position stored in links[1] valid for the
    // next click.
    EXPECT_TRUE(browser().toPlainText().startsWith("Book"));

    Click(links[1]);
    EXPECT_TRUE(browser().toPlainText().startsWith("Other"));
    const QTextBlock far = Heading(QStringLiteral("far"));
    ASSERT_TRUE(far.isValid());
    // Only visibility is asked for: with so little text after the heading, the view may reach its
    // end before the heading reaches the top.
    EXPECT_GE(TopInView(far), 0);
    EXPECT_LT(TopInView(far), browser().viewport()->height());
}

}  // namespace
}  // namespace nodulex::viewer::test

#include "help_window_test.moc"
