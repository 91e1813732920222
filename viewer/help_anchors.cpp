/*
 * Walks a text document block by block and makes each heading reachable by name. AnchorHeadings
 * keeps a name that NamesOf finds on a heading; otherwise HeadingSlug derives one from the text
 * and SetName writes it into the document. Because names already present are kept, a second pass
 * over the same document changes nothing.
 */
#include "viewer/help_anchors.h"

#include <QSet>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace nodulex::viewer {
namespace {

// The names a heading already carries, on its text or, when it is empty, on the block.
QStringList NamesOf(const QTextBlock& block) {
    if (block.charFormat().isAnchor() && !block.charFormat().anchorNames().isEmpty()) {
        return block.charFormat().anchorNames();
    }
    // The first named fragment decides; an empty result tells AnchorHeadings that the heading
    // still needs a name.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.isAnchor() && !format.anchorNames().isEmpty()) {
            return format.anchorNames();
        }
    }
    return {};
}

void SetName(const QTextBlock& block, const QString& name) {
    QTextCharFormat anchor;
    anchor.setAnchor(true);
    anchor.setAnchorNames({name});
    QTextCursor cursor(block);
    cursor.mergeBlockCharFormat(anchor);  // found even when the heading has no text
    // Selects the heading's text; an empty heading leaves no selection, and the block format set
    // above is then its only anchor.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    if (cursor.hasSelection()) {
        cursor.mergeCharFormat(anchor);  // links inside the heading keep their targets
    }
}

}  // namespace

// Dropped characters leave no gap filler behind, so "Run & Save" gives "run--save", with one '-'
// for each space.
QString HeadingSlug(const QString& heading) {
    QString slug;
    for (const QChar c : heading.toLower()) {
        if (c == QLatin1Char(' ')) {
            slug += QLatin1Char('-');
        } else if (c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('-') ||
                   c == QLatin1Char('_')) {
            slug += c;
        }
    }
    return slug;
}

QStringList AnchorHeadings(QTextDocument& document) {
    QStringList names;
    QSet<QString> taken;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() <= 0) {
            continue;
        }
        if (const QStringList existing = NamesOf(block); !existing.isEmpty()) {
            names << existing.front();
            taken.insert(existing.front());
            continue;
        }
        const QString slug = HeadingSlug(block.text());
        QString name = slug;
        // Three headings "Scanning" become "scanning", "scanning-1" and "scanning-2"; the suffix
        // goes on the slug, not on the last name tried.
        for (int repeat = 1; taken.contains(name); ++repeat) {
            name = slug + QLatin1Char('-') + QString::number(repeat);
        }
        SetName(block, name);
        names << name;
        taken.insert(name);
    }
    return names;
}

}  // namespace nodulex::viewer
