#include "viewer/port_scanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace nodulex::viewer {

QString FindPortScanner() {
    const QString name = QString::fromLatin1(kPortScannerName);
    const QString onPath = QStandardPaths::findExecutable(name);
    if (!onPath.isEmpty()) {
        return onPath;
    }
    const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(name));
    return beside.isFile() && beside.isExecutable() ? beside.absoluteFilePath() : QString();
}

bool StartPortScanner(const QString& address) {
    if (address.startsWith(QLatin1Char('-'))) {
        return false;
    }
    const QString program = FindPortScanner();
    // The address goes to the program as one argument vector element: no shell ever sees it.
    return !program.isEmpty() && QProcess::startDetached(program, QStringList{address});
}

}  // namespace nodulex::viewer
