/*
 * Copies the fetched report to a named file and puts the two ways of saving on top of that copy.
 * SaveAs asks for a name and then hands over to SaveToSavePath, which asks only while the path is
 * empty. Both work on the caller's own string, so a confirmed name serves the next save too.
 */
#include "viewer/save_results.h"

#include <QFile>
#include <QWidget>
#include <cstdio>

#include "common/ui/message_boxes.h"
#include "common/ui/save_file_prompt.h"
#include "viewer/viewer_state.h"

namespace nodulex::viewer {
namespace {

constexpr std::size_t kCopyBlockSize = 4096;

}  // namespace

bool SaveResults(QWidget* owner, const QString& path) {
    std::FILE* target = std::fopen(QFile::encodeName(path).constData(), "w");
    if (target == nullptr) {
        ShowWarningBox(owner, QString::asprintf(kSaveOpenErrorFormat, path.toUtf8().constData()));
        return false;
    }
    std::FILE* source = std::fopen(kLocalCopyName, "r");
    bool copied = source != nullptr;
    if (source != nullptr) {
        // Block by block rather than line by line: the saved file is the fetched report as it
        // came, whatever its line lengths.
        char block[kCopyBlockSize];
        std::size_t got = 0;
        // A short write ends the loop; 10000 bytes pass as 4096, 4096 and 1808.
        while (copied && (got = std::fread(block, 1, sizeof block, source)) > 0) {
            copied = std::fwrite(block, 1, got, target) == got;
        }
        // fread returns 0 both at the end of the file and on an error; only ferror tells them
        // apart.
        copied = copied && std::ferror(source) == 0;
        std::fclose(source);
    }
    // fclose stands first so that it runs even after a failed copy; it writes out buffered bytes,
    // so its failure counts too.
    copied = std::fclose(target) == 0 && copied;
    return copied;
}

void SaveToSavePath(QWidget* owner, QString& savePath) {
    if (!savePath.isEmpty() ||
        PromptSaveFileName(QString::fromLatin1(kSavePromptTitle), savePath)) {
        SaveResults(owner, savePath);
    }
}

bool SaveAs(QWidget* owner, QString& savePath) {
    if (!PromptSaveFileName(QString::fromLatin1(kSavePromptTitle), savePath)) {
        return false;
    }
    SaveToSavePath(owner, savePath);
    return true;
}

}  // namespace nodulex::viewer
