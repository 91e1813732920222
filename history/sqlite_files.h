// The files of an SQLite database beside the daemon's other files: the database and the journals
// SQLite makes beside it ("-wal", "-shm", "-journal"). SQLite opens them itself, later ones
// while the database is in use, and without O_NOFOLLOW or O_NONBLOCK: a FIFO planted at such a
// name would hold the history's thread for good, a link would send its writes elsewhere.
#pragma once

#include <optional>
#include <string>

namespace nodulex::history {

// Why the database at `path` is not opened for writing: something else than a regular file of
// one name is at its name or at one of its journals' names ("Nodulex.db-wal is a symbolic
// link"). std::nullopt when each is absent or such a file.
std::optional<std::string> DatabaseFilesRefusal(const std::string& path);

// Makes every open of SQLite's in this process one that never follows a link at the name nor
// waits, and that takes only regular files (of one name, when opened for writing), folders read
// for their sync, and the system's random device. Call before the first connection; once is
// enough, more calls do nothing.
void GuardSqliteOpens();

// The path SQLite is given for `path`: its folder as the system resolves it, so that a database
// in a linked folder is still found when SQLite refuses every link on the way.
std::string ResolvedFolderPath(const std::string& path);

}  // namespace nodulex::history
