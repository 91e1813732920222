/*
 * Builds the viewer's window and keeps it in step with the fetch. Buttons, menu items and Alt keys
 * lead to Command with an id. In the other direction a worker calls Post, which queues an event;
 * event() unpacks it on the window's thread and Notify acts on it. The events carry at most a row
 * and a manufacturer index, while the texts stay in state_ and are read when the event is handled.
 * TableReset replaces the whole table, and the RowReady events queued after it fill the new one.
 */
#include "viewer/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <array>
#include <functional>
#include <utility>

#include "common/ui/find_by_id.h"
#include "common/ui/fonts.h"
#include "common/ui/message_boxes.h"
#include "viewer/port_scanner.h"
#include "viewer/result_table.h"
#include "viewer/save_results.h"
#include "viewer/window_layout.h"
#include "viewer/window_position.h"

namespace nodulex::viewer {
namespace {

// A notification on the window's queue.
class NotificationEvent : public QEvent {
  public:
    // The event type is the notification's number added to QEvent::User (1000), so RowReady
    // travels as 1001 and ShowWarning as 1015. Row and maker stay 0 for notifications that have no
    // use for them.
    NotificationEvent(Notification notification, int row, int maker)
        : QEvent(TypeOf(notification)), notification_(notification), row_(row), maker_(maker) {}

    static Type TypeOf(Notification notification) {
        return static_cast<Type>(QEvent::User + static_cast<int>(notification));
    }

    Notification notification() const { return notification_; }
    int row() const { return row_; }
    int maker() const { return maker_; }

  private:
    Notification notification_;
    int row_;
    int maker_;
};

// The client area: it draws nothing itself and places its controls on every resize.
class ClientArea : public QWidget {
  public:
    ClientArea(QWidget* parent, std::function<void()> onResize)
        : QWidget(parent), onResize_(std::move(onResize)) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        onResize_();
    }

  private:
    std::function<void()> onResize_;
};

// Takes zero-terminated UTF-8; bytes that are not valid UTF-8 come out as replacement characters.
QString FromBytes(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// The order matters: the controls are children of client_, and CreateAccelerators copies the
// button pointers that CreateControls sets.
MainWindow::MainWindow() : savePath_(QString::fromLatin1(kDefaultSavePath)) {
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    client_ = new ClientArea(this, [this] { PlaceControls(); });
    client_->setObjectName(QString::fromLatin1(kWindowClassName));
    setCentralWidget(client_);
    CreateControls();
    CreateMenu();
    CreateAccelerators();
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateControls() {
    // The id is stored on the button for lookup and is also captured as the command that a click
    // sends.
    const auto button = [this](int id, const char* text) {
        auto* b = new QPushButton(QString::fromLatin1(text), client_);
        SetId(b, id);
        // The accelerators below press the buttons; the buttons' own mnemonics would compete
        // with them for the same keys.
        b->setShortcut(QKeySequence());
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, id] { Command(id); });
        return b;
    };
    runButton_ = button(kRunButtonId, "&Run");
    viewButton_ = button(kViewButtonId, "&View");
    saveButton_ = button(kSaveButtonId, "&Save");
    // Nothing has been fetched yet; FetchDone turns the button on once there are results.
    saveButton_->setEnabled(false);
    exitButton_ = button(kExitButtonId, "&Exit");

    statusLine_ = new QLabel(client_);
    SetId(statusLine_, kStatusLineId);
    statusLine_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The status text comes out of the fetched file, so it is shown literally and not interpreted
    // as rich text.
    statusLine_->setTextFormat(Qt::PlainText);

    table_ = new ResultTable(client_);
    table_->SetActivationHandler([](const QString& label) { StartPortScanner(label); });
}

void MainWindow::CreateMenu() {
    const auto item = [this](QMenu* menu, int id, const char* text) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        SetId(action, id);
        connect(action, &QAction::triggered, this, [this, id] { Command(id); });
        return action;
    };
    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    SetId(fileMenu_, kFileMenuId);
    item(fileMenu_, kRunItemId, "&Run");
    viewItem_ = item(fileMenu_, kViewItemId, "&View");
    viewItem_->setEnabled(false);
    fileMenu_->addSeparator();
    saveItem_ = item(fileMenu_, kSaveItemId, "&Save");
    saveItem_->setEnabled(false);
    saveAsItem_ = item(fileMenu_, kSaveAsItemId, "Save &As");
    saveAsItem_->setEnabled(false);
    fileMenu_->addSeparator();
    item(fileMenu_, kExitItemId, "&Exit");
    // Notify switches only the buttons, so the menu has its own update, run each time it is about
    // to open.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] { UpdateFileMenu(); });

    menuBar()->addSeparator();
    helpMenu_ = menuBar()->addMenu(QStringLiteral("&Help"));
    SetId(helpMenu_, kHelpMenuId);
    item(helpMenu_, kGeneralHelpItemId, "&General");
    item(helpMenu_, kAboutItemId, "&About");
}

void MainWindow::CreateAccelerators() {
    // Alt with the letter, in either case. A button that is disabled ignores its key, so Alt+S
    // cannot save while the Save button says there is nothing to save.
    const std::array<std::pair<Qt::Key, QPushButton*>, 4> keys = {{
        {Qt::Key_R, runButton_},
        {Qt::Key_V, viewButton_},
        {Qt::Key_S, saveButton_},
        {Qt::Key_E, exitButton_},
    }};
    for (const auto& [key, target] : keys) {
        for (const QKeyCombination combination :
             {QKeyCombination(Qt::AltModifier, key),
              QKeyCombination(Qt::AltModifier | Qt::ShiftModifier, key)}) {
            auto* shortcut = new QShortcut(QKeySequence(combination), this);
            // A plain copy, since C++17 does not let a lambda capture a structured binding.
            QPushButton* button = target;
            const auto press = [button] { button->click(); };
            connect(shortcut, &QShortcut::activated, this, press);
            // A keyboard may offer the same key press as both forms.
            connect(shortcut, &QShortcut::activatedAmbiguously, this, press);
        }
    }
}

// Uses the client area's current size and dereferences every control, so CreateControls must have
// run before the first resize reaches it. The array below has to list the buttons in the order in
// which LayOutClient numbers their rectangles.
void MainWindow::PlaceControls() {
    const ClientLayout layout = LayOutClient(client_->width(), client_->height());
    const std::array<QPushButton*, kButtonCount> buttons = {runButton_, viewButton_, saveButton_,
                                                            exitButton_};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        buttons[i]->setGeometry(layout.buttons[i]);
    }
    statusLine_->setGeometry(layout.statusLine);
    table_->setGeometry(layout.table);
}

void MainWindow::Post(Notification notification, int row, int maker) {
    // postEvent may be called from any thread and takes ownership of the event, which Qt deletes
    // after delivery. The event must therefore be on the heap, and the caller must not touch it
    // afterwards.
    QCoreApplication::postEvent(this, new NotificationEvent(notification, row, maker));
}

bool MainWindow::event(QEvent* event) {
    // Only this window's own notifications are taken here; all other events must reach
    // QMainWindow, or painting, closing and layout would stop working.
    if (const auto* notification = dynamic_cast<NotificationEvent*>(event)) {
        Notify(notification->notification(), notification->row(), notification->maker());
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::Notify(Notification notification, int row, int maker) {
    switch (notification) {
        case Notification::RowReady:
            InsertRow(row, maker);
            break;
        case Notification::FetchDone:
            viewButton_->setEnabled(true);
            // FetchResults clears resultsAvailable at its start and sets it only after the rows
            // are read. A failed fetch therefore leaves Save off, even though the table of an
            // earlier fetch may still be on show.
            saveButton_->setEnabled(state_.resultsAvailable);
            update();
            break;
        case Notification::FetchStarted:
            viewButton_->setEnabled(false);
            saveButton_->setEnabled(false);
            break;
        case Notification::ApplyLook:
            ApplyLook();
            break;
        case Notification::TableReset:
            RebuildTable();
            break;
        case Notification::StatusText:
            SetStatusText();
            break;
        case Notification::ShowWarning:
            // The text is read now, not when the warning was posted, so a message set in between
            // is the one shown.
            ShowWarningBox(this, QString::fromStdString(state_.messageText.Get()));
            break;
    }
}

void MainWindow::SetStatusText() {
    statusLine_->setText(QString::fromStdString(state_.results.StatusText()));
}

// A ResultTable fixes its columns in its constructor, so a result with or without the NetBIOS
// column needs a new table, not a cleared one. Focus is noted before the old table is deleted, and
// the activation handler has to be set again because it goes away with that table.
void MainWindow::RebuildTable() {
    SetStatusText();
    const bool hadFocus = table_->hasFocus();
    delete table_;
    table_ = new ResultTable(client_, QString::fromStdString(state_.results.TableTitle()),
                             state_.results.NetbiosColumn());
    table_->SetActivationHandler([](const QString& label) { StartPortScanner(label); });
    PlaceControls();
    // A child created after its parent is visible stays hidden until it is shown explicitly.
    table_->show();
    if (hadFocus) {
        table_->setFocus();
    }
    // Queued and not called directly, so rows already waiting in the queue are inserted before the
    // look is applied.
    Post(Notification::ApplyLook);
}

// The row index only selects the stored texts; the table row is always added at the end. The order
// on screen is thus the order in which RowReady was posted.
void MainWindow::InsertRow(int row, int maker) {
    const StoredRow stored = state_.results.Row(row);
    table_->AppendRow({FromBytes(stored.ip), FromBytes(stored.hostName), FromBytes(stored.mac),
                       FromBytes(state_.makers.Name(maker)), FromBytes(stored.netbiosName)});
}

void MainWindow::closeEvent(QCloseEvent* event) {
    SaveWindowPosition(*this);
    // The help window deletes itself when closed, which sets this QPointer to null. One still open
    // has no parent to close it and would keep the application running after the main window is
    // gone.
    if (help_) {
        help_->close();
    }
    QMainWindow::closeEvent(event);
}

}  // namespace nodulex::viewer
