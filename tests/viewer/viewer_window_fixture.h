// A viewer window in a working folder of its own, talking to a fake daemon on loopback, with
// the boxes and password dialogs answered by recorders.
#pragma once

#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <map>
#include <memory>

#include "common/ui/find_by_id.h"
#include "viewer/main_window.h"
#include "viewer/result_table.h"
#include "viewer/viewer_fixtures.h"

namespace nodulex::viewer::test {

// Counts the notifications a window receives, by kind.
class NotificationCounter : public QObject {
  public:
    explicit NotificationCounter(QObject* window) { window->installEventFilter(this); }
    int Count(Notification notification) const {
        const auto found = counts_.find(static_cast<int>(notification));
        return found == counts_.end() ? 0 : found->second;
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const int kind = static_cast<int>(event->type()) - static_cast<int>(QEvent::User);
        if (kind > 0 && kind <= static_cast<int>(Notification::ShowWarning)) {
            ++counts_[kind];
        }
        return false;
    }

  private:
    std::map<int, int> counts_;
};

class ViewerWindowTest : public testing::Test {
  protected:
    ViewerWindowTest() : answers_(QStringLiteral("see")) { folder_.Write("oui.lst", kTestMakers); }

    // A started and shown window talking to `port` (the fake daemon's unless given).
    MainWindow& OpenWindow(const QStringList& arguments = {}) {
        window_ = std::make_unique<MainWindow>();
        counter_ = std::make_unique<NotificationCounter>(window_.get());
        const bool started = window_->Start(
            arguments.isEmpty() ? QStringList{QStringLiteral("127.0.0.1"), daemon_.portText()}
                                : arguments);
        EXPECT_TRUE(started);
        window_->Open();
        return *window_;
    }

    // Waits until `count` fetch attempts have ended and the window has acted on them.
    bool WaitForFetches(int count) {
        return WaitUntil([&] { return counter_->Count(Notification::FetchDone) >= count; });
    }

    template <typename T = QWidget>
    T* Control(int id) const {
        return FindById<T>(window_.get(), id);
    }
    QPushButton* Button(int id) const { return Control<QPushButton>(id); }

    WorkFolder folder_;
    BoxRecorder boxes_;
    PasswordAnswers answers_;
    SaveAnswers saves_;
    FakeDaemon daemon_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<NotificationCounter> counter_;
};

}  // namespace nodulex::viewer::test
