// The request's temporary file holds a result fetched with the VIEW password: it is made for the
// web server's user alone, and it goes when the request ends, on every path, a signal included.
#pragma once

#include <string>

namespace nodulex {

// Remembers the request's temporary file name and removes that file when one of the signals
// that end a request (the SIGTERM of a web server that gives up on the request, SIGHUP, SIGINT,
// SIGPIPE, ...) arrives; the signal then ends the process as it would have. Signals that the
// web server set to be ignored stay ignored. Called once, before the file is made.
void RemoveTemporaryFileOnSignals(const std::string& name);

// Creates the file for writing, mode 0600, only where no file or link of that name exists, so
// that a planted file or link is never written through. The descriptor, or -1.
int CreateTemporaryFile(const std::string& name);

// Removes the file made by CreateTemporaryFile.
void RemoveTemporaryFile(const std::string& name);

}  // namespace nodulex
