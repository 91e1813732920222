// The viewer's main window: the client area of class "ViewNodulex" with four buttons, the status
// line and the result table, the menu bar and the accelerators. It dispatches the commands and
// acts on the notifications that the worker threads post to its queue.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "common/ui/password_dialog.h"
#include "viewer/help_window.h"
#include "viewer/notifications.h"
#include "viewer/viewer_state.h"
#include "viewer/worker_threads.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace nodulex::viewer {

class ResultTable;

inline constexpr char kWindowTitle[] = "Nodulex 2.8.0 Viewer";
inline constexpr char kWindowClassName[] = "ViewNodulex";
inline constexpr char kSyntaxErrorText[] = "Syntax: ViewNX <IP address> port";
inline constexpr int kArgumentCount = 2;  // the daemon's address and its view port

// Ids of the controls and menu items; a control's id is also its command.
enum ControlId : int {
    kFileMenuId = 110,
    kRunItemId = 111,
    kSaveItemId = 113,
    kSaveAsItemId = 114,
    kExitItemId = 117,
    kHelpMenuId = 118,
    kGeneralHelpItemId = 119,
    kAboutItemId = 120,
    kViewItemId = 124,
    kRunButtonId = 201,
    kSaveButtonId = 202,
    kExitButtonId = 203,
    kViewButtonId = 205,
    kStatusLineId = 600,
};

inline const PasswordDialogTemplate kViewPasswordDialog{3300, QStringLiteral("Enter VIEW password"),
                                                        3301};
inline const PasswordDialogTemplate kRunPasswordDialog{3400, QStringLiteral("Enter RUN password"),
                                                       3401};

class MainWindow : public QMainWindow, public NotificationSink {
  public:
    MainWindow();
    ~MainWindow() override;

    // The start-up of the client: checks the arguments (the syntax box otherwise, and false:
    // the program is to end), resolves the address (a name that does not resolve ends the
    // program), takes the port, loads the manufacturer list, starts the fetch and run threads,
    // asks for the VIEW password and, when it is given, starts the first fetch.
    bool Start(const QStringList& arguments);
    // Places the window where it was last time (or at the default), applies the look, shows it
    // and sets its icon.
    void Open();

    // Menu items, buttons and accelerators all end up here; an unknown id does nothing.
    void Command(int id);

    // Safe from any thread: queues the notification for the window thread.
    void Post(Notification notification, int row = 0, int maker = 0) override;

    ViewerState& state() { return state_; }
    ResultTable* table() const { return table_; }
    QWidget* client() const { return client_; }
    const QString& savePath() const { return savePath_; }
    bool workersStarted() const { return workers_.started(); }

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void CreateMenu();
    void CreateAccelerators();

    void PlaceControls();
    void ApplyLook();
    void UpdateFileMenu();
    void Notify(Notification notification, int row, int maker);
    void RebuildTable();
    void InsertRow(int row, int maker);
    void SetStatusText();
    void AskFor(Password& password, const PasswordDialogTemplate& dialog);
    void FocusTable();

    ViewerState state_;
    QString savePath_;

    QWidget* client_ = nullptr;
    QPushButton* runButton_ = nullptr;
    QPushButton* viewButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* exitButton_ = nullptr;
    QLabel* statusLine_ = nullptr;
    ResultTable* table_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* viewItem_ = nullptr;
    QAction* saveItem_ = nullptr;
    QAction* saveAsItem_ = nullptr;
    QPointer<HelpWindow> help_;

    // Last, so the threads are stopped before anything they use goes away.
    WorkerThreads workers_;
};

}  // namespace nodulex::viewer
