// A stop by SIGTERM (the service manager) or SIGINT (Ctrl-C at the console) while the history
// is kept: the scans still in memory on their way to the database, and the one being written,
// go to the spool first, so that the next start delivers them. The daemon then ends by the same
// signal, as it would without the history.
#pragma once

namespace nodulex {

class ScanHistory;

// Installs the handlers and starts the thread that acts on them. Call once, before the scan
// thread starts.
void SpoolHistoryOnStop(ScanHistory& history);

}  // namespace nodulex
