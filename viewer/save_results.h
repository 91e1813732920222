// Saving the fetched result as a text file: a copy of the local copy, byte for byte.
#pragma once

#include <QString>

class QWidget;

namespace nodulex::viewer {

inline constexpr char kDefaultSavePath[] = "Nodulex.txt";
inline constexpr char kSavePromptTitle[] = "Set name for saving Nodulex results as TEXT file";
inline constexpr char kSaveOpenErrorFormat[] = "Error in fopen for %s";

// Copies "Nodulex.Tmp" to `path`, replacing its content. When `path` cannot be opened for
// writing, the warning "Error in fopen for <path>" is shown, owned by `owner`, and nothing is
// written. A local copy that has gone since the fetch leaves `path` empty. Returns whether the
// copy was made.
bool SaveResults(QWidget* owner, const QString& path);

// Save: to `savePath`, or, when it is empty, to a name asked for (which then becomes it).
void SaveToSavePath(QWidget* owner, QString& savePath);
// Save As: asks for a name, starting from `savePath`; a confirmed name becomes the save path
// and is saved to. Returns false when the dialog was cancelled.
bool SaveAs(QWidget* owner, QString& savePath);

}  // namespace nodulex::viewer
