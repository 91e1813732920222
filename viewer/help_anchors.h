// Anchors for the headings of the help book. The toolkit's Markdown import gives headings no
// anchor names, so the book's "[Scanning](#scanning)" links would lead nowhere; each heading
// gets the name that such links use, made from its text as the guide's own renderings do.
#pragma once

#include <QString>
#include <QStringList>

class QTextDocument;

namespace nodulex::viewer {

// The link name of a heading: lower case, each space a '-', and everything but letters, digits,
// marks, '-' and '_' left out ("The post-scan script" gives "the-post-scan-script").
QString HeadingSlug(const QString& heading);

// Gives every heading of `document` its link name as an anchor; a name that an earlier heading
// already has gets "-1", "-2" ... appended. Headings that carry names already are left as they
// are. Returns the names in the order of the headings.
QStringList AnchorHeadings(QTextDocument& document);

}  // namespace nodulex::viewer
