// The notifications that the worker threads post to the main window's queue. The window acts
// on them in the order posted; their numbers count from the toolkit's first user event number.
#pragma once

namespace nodulex::viewer {

enum class Notification : int {
    RowReady = 1,      // row index, manufacturer index: insert that row into the table
    FetchDone = 2,     // the end of every fetch attempt: View back on, Save if results exist
    FetchStarted = 3,  // a fetch begins: View and Save off, without a worker touching a widget
    ApplyLook = 8,     // apply the window's fonts and colours
    TableReset = 11,   // the header of a new result is read: status text, new table
    StatusText = 14,   // set the status text again
    ShowWarning = 15,  // the warning box with the message text
};

// Where notifications go; the main window posts them to its own event queue. Safe to call from
// any thread.
class NotificationSink {
  public:
    virtual ~NotificationSink() = default;
    virtual void Post(Notification notification, int row = 0, int maker = 0) = 0;
};

}  // namespace nodulex::viewer
