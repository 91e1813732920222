// What the console's tests share: a folder for the local working copy, the message boxes and
// prompts answered by the test, controls found by id, and a daemon's configuration port faked on
// the loopback (127.0.0.1 of the namespace the test runs in).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/scan_settings.h"
#include "common/ui/find_by_id.h"
#include "common/ui/message_boxes.h"
#include "common/ui/password_dialog.h"
#include "common/ui/save_file_prompt.h"
#include "common/wire.h"

namespace nodulex::console::testing {

inline std::string ReadWhole(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& fileName) {
    return access(fileName.c_str(), F_OK) == 0;
}

// The record as the console would load it from `fileName`.
inline ScanSettings Loaded(const std::string& fileName) {
    ScanSettings settings;
    LoadSettings(fileName, settings);
    return settings;
}

// A field of a packed record as a value: test macros take their arguments by reference, which a
// misaligned field cannot give.
template <typename T>
T Unpacked(T value) {
    return value;
}

// Records are compared as the profile holds them (the 23 keys' bytes), which leaves out the
// padding between fields and what follows the terminator of a path.
inline std::string ProfileText(const ScanSettings& settings) {
    QTemporaryDir folder;
    const std::string fileName = folder.filePath(QStringLiteral("record.ini")).toStdString();
    return SaveSettings(fileName, settings) ? ReadWhole(fileName) : std::string();
}

inline bool SameRecord(const ScanSettings& a, const ScanSettings& b) {
    const std::string text = ProfileText(a);
    return !text.empty() && text == ProfileText(b);
}

// Each test gets an empty folder for "NODULEX.CFR", sees every message box instead of a window,
// and leaves no hook behind.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        SetMessageBoxSink([this](const ShownMessageBox& box) { boxes_.push_back(box); });
    }
    void TearDown() override {
        SetMessageBoxSink({});
        SetNextQuestionAnswer(std::nullopt);
        SetPasswordHook({});
        SetSaveFileNameHook({});
    }
    std::string LocalProfile() const {
        return folder_.filePath(QStringLiteral("NODULEX.CFR")).toStdString();
    }

    QTemporaryDir folder_;
    std::vector<ShownMessageBox> boxes_;
};

template <typename T>
T* Control(const QWidget* dialog, int id) {
    T* found = FindById<T>(dialog, id);
    EXPECT_NE(found, nullptr) << "no control " << id;
    return found;
}

// Runs `work` on the modal dialog that `open` brings up, once it is up; `work` must close it.
inline void OnNextModal(const std::function<void(QWidget*)>& work,
                        const std::function<void()>& open) {
    QTimer::singleShot(0, [work] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        work(modal);
    });
    open();
}

// A configuration port on 127.0.0.1 that serves one connection as a script says: it keeps the
// command block it got, then sends a file, receives one, or closes at once.
class FakeConfigPort {
  public:
    enum class Answer { kSendFile, kReceiveFile, kClose };
    static constexpr int kConnectionWaitMs = 10000;  // far beyond any transfer of a test

    FakeConfigPort() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof any;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
    }
    ~FakeConfigPort() {
        shutdown(listener_, SHUT_RDWR);  // wakes a wait for a connection that never came
        if (server_.joinable()) {
            server_.join();
        }
        close(listener_);
    }

    // Serves the next connection: `answer` with `fileName`, after `delay`.
    void Serve(Answer answer, std::string fileName = {},
               std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        server_ = std::thread([this, answer, fileName, delay] {
            // A client that never comes fails the test instead of hanging it.
            pollfd entry{listener_, POLLIN, 0};
            if (poll(&entry, 1, kConnectionWaitMs) != 1 || (entry.revents & POLLIN) == 0) {
                return;
            }
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            if (auto got = ReceiveCommandBlock(connection, kChunkWaitMs)) {
                block_ = *got;
            }
            std::this_thread::sleep_for(delay);
            if (answer == Answer::kSendFile) {
                SendFile(connection, fileName);
            } else if (answer == Answer::kReceiveFile) {
                received_ = ReceiveFile(connection, fileName);
            } else {
                close(connection);
            }
        });
    }
    // Waits for the served connection to end; the block it brought.
    CommandBlock Block() {
        if (server_.joinable()) {
            server_.join();
        }
        return block_;
    }
    bool received() {
        Block();
        return received_;
    }
    // True when a client connected (and is waiting to be accepted) within `wait`.
    bool Connected(std::chrono::milliseconds wait) const {
        pollfd entry{listener_, POLLIN, 0};
        return poll(&entry, 1, static_cast<int>(wait.count())) == 1;
    }
    sockaddr_in address() const { return address_; }

  private:
    int listener_ = -1;
    sockaddr_in address_{};
    std::thread server_;
    CommandBlock block_{};
    bool received_ = false;
};

// A loopback address where nobody listens: connections to it are refused.
inline sockaddr_in RefusingAddress() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);  // the port stays free, with no listener
    return address;
}

}  // namespace nodulex::console::testing
