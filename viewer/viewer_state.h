// What the viewer's window thread and its two worker threads share: the daemon's address, the
// two passwords, the two request events, the newest result and the text of the next warning.
// The window writes a password before it posts the event that uses it; a worker writes a row or
// a header text before it posts the notification that announces it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/events.h"
#include "common/limits.h"
#include "common/manufacturer_list.h"
#include "common/result_file.h"

namespace nodulex::viewer {

inline constexpr char kLocalCopyName[] = "Nodulex.Tmp";  // the fetched result file

// One row of the row store: the four fields as read from the result file, each cut to its
// fixed size.
struct StoredRow {
    char ip[kIpTextSize] = {};
    char mac[kMacTextSize] = {};
    char hostName[kHostNameSize] = {};
    char netbiosName[kNetbiosNameSize] = {};
};

// The newest result: the header texts and the row store of kMaxHostRows rows, allocated once.
// The fetch thread rewrites rows while the window may still be reading those of the previous
// result; the lock keeps each row whole.
class ResultStore {
  public:
    ResultStore() : rows_(kMaxHostRows) {}

    void SetHeader(const std::string& statusText, const std::string& tableTitle);
    std::string StatusText() const;
    std::string TableTitle() const;
    bool NetbiosColumn() const;

    // Clears row `index` (below kMaxHostRows) and fills it from `row`; returns the stored row.
    StoredRow SetRow(int index, const ResultRow& row);
    StoredRow Row(int index) const;

  private:
    mutable std::mutex mutex_;
    std::string statusText_;
    std::string tableTitle_;
    bool netbiosColumn_ = false;
    std::vector<StoredRow> rows_;
};

// A password of at most 15 characters and whether the operator has entered it.
struct Password {
    std::string text;
    bool entered = false;
};

// The one text buffer for the warning box, written by either worker just before ShowWarning.
class MessageText {
  public:
    void Set(const std::string& text);
    std::string Get() const;

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

struct ViewerState {
    // Each worker has its own copy of the one server address of the run.
    sockaddr_in fetchAddress{};
    sockaddr_in runAddress{};
    Password viewPassword;
    Password runPassword;
    // A request is pending or being carried out while its event is posted.
    EventSemaphore fetchEvent;
    EventSemaphore runEvent;
    // Set when a fetch has left a complete local copy; cleared when a fetch starts.
    std::atomic<bool> resultsAvailable{false};
    MessageText messageText;
    ResultStore results;
    ManufacturerList makers;

    bool FetchInProgress() const { return fetchEvent.QueryPostCount() != 0; }
};

}  // namespace nodulex::viewer
