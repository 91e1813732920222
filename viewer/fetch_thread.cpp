#include "viewer/fetch_thread.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/result_file.h"
#include "common/ui/server_connection.h"
#include "common/wire.h"

namespace nodulex::viewer {
namespace {

// Reads the local copy: two header lines, the column header, then one host per line. The
// reading ends at the end of the file or when the row store is full.
void ReadLocalCopy(std::FILE* file, ViewerState& state, NotificationSink& sink) {
    ResultLineReader reader(file);
    std::string statusText;
    std::string tableTitle;
    // A file too short for its header lines still gives a table, with empty texts.
    if (!reader.ReadLine(statusText, kResultLineLimit)) {
        statusText.clear();
    }
    if (!reader.ReadLine(tableTitle, kResultLineLimit)) {
        tableTitle.clear();
    }
    state.results.SetHeader(statusText, tableTitle);
    sink.Post(Notification::TableReset);
    sink.Post(Notification::StatusText);

    std::string line;
    reader.ReadLine(line, kResultLineLimit);  // the column header
    for (int row = 0; row < kMaxHostRows && reader.ReadLine(line, kViewerRowLineLimit); ++row) {
        const StoredRow stored = state.results.SetRow(row, ParseResultRow(line));
        sink.Post(Notification::RowReady, row, FindManufacturer(state.makers, stored.mac));
    }
}

}  // namespace

void FetchResults(ViewerState& state, NotificationSink& sink, int cancelFd) {
    sink.Post(Notification::FetchStarted);
    state.resultsAvailable = false;

    const int connection = ConnectToServer(state.fetchAddress, cancelFd);
    if (connection < 0) {
        state.messageText.Set(kConnectErrorText);
        sink.Post(Notification::ShowWarning);
        state.fetchEvent.Reset();
        sink.Post(Notification::FetchDone);
        return;
    }
    SendCommandBlock(connection, BuildCommandBlock(kCommandSee, state.viewPassword.text));
    // ReceiveFile closes the connection, and deletes the local copy when the transfer fails.
    std::FILE* file = nullptr;
    if (ReceiveFile(connection, kLocalCopyName)) {
        file = std::fopen(kLocalCopyName, "r");
    }
    if (file == nullptr) {
        state.fetchEvent.Reset();
        sink.Post(Notification::FetchDone);
        return;
    }
    ReadLocalCopy(file, state, sink);
    std::fclose(file);
    state.fetchEvent.Reset();
    state.resultsAvailable = true;
    sink.Post(Notification::FetchDone);
}

}  // namespace nodulex::viewer
