// Starting the port scanner "Sockwalk.exe" on one host. It comes from outside Nodulex: the
// viewer hands it the address and relies on nothing from it.
#pragma once

#include <QString>

namespace nodulex::viewer {

inline constexpr char kPortScannerName[] = "Sockwalk.exe";

// The scanner's program file: the first "Sockwalk.exe" on PATH, else the one in the viewer's
// own folder; empty when there is none.
QString FindPortScanner();

// Starts the scanner on the host of a table row, with the row's address text exactly as it
// came (trailing spaces included) as its one argument, never through a shell. Nothing is
// started for a separator row (its address begins with "-"). The scanner runs on its own; its
// exit and a failure to start it are not reported. Returns whether it was started.
bool StartPortScanner(const QString& address);

}  // namespace nodulex::viewer
