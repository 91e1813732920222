// Fixtures of the viewer tests: a working folder of its own, recorders for the boxes and the
// password dialogs, a fake daemon on loopback, result files, and waiting on the window.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ui/message_boxes.h"
#include "common/ui/password_dialog.h"
#include "common/ui/save_file_prompt.h"
#include "common/wire.h"

namespace nodulex::viewer::test {

using namespace std::chrono_literals;

// A temporary folder that is the current directory while it exists, with the per-user profile
// (XDG_CONFIG_HOME) inside it, so no test touches a real one.
class WorkFolder {
  public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

  private:
    std::string path_;
    std::string oldCwd_;
    std::optional<std::string> oldConfig_;
};

// Every message box shown while it exists, instead of on the screen.
class BoxRecorder {
  public:
    BoxRecorder();
    ~BoxRecorder();
    std::vector<ShownMessageBox> boxes;
};

// Answers the password dialogs: each id gets its queued answers in turn, then `fallback`.
class PasswordAnswers {
  public:
    explicit PasswordAnswers(std::optional<QString> fallback = std::nullopt);
    ~PasswordAnswers();
    void Queue(int dialogId, const std::optional<QString>& answer) {
        queued_[dialogId].push_back({answer.has_value(), answer.value_or(QString())});
    }
    const std::vector<int>& asked() const { return asked_; }

  private:
    std::optional<QString> fallback_;
    std::map<int, std::deque<std::pair<bool, QString>>> queued_;  // given, text
    std::vector<int> asked_;
};

// Answers the save prompt with the queued names (std::nullopt is Cancel), recording what it
// was asked with.
class SaveAnswers {
  public:
    SaveAnswers();
    ~SaveAnswers();
    void Queue(const std::optional<QString>& answer) {
        queued_.push_back({answer.has_value(), answer.value_or(QString())});
    }
    struct Asked {
        QString title;
        QString name;
    };
    std::vector<Asked> asked;

  private:
    std::deque<std::pair<bool, QString>> queued_;  // given, text
};

// A daemon's view port on 127.0.0.1 (a free port): "See" with the right password gets the
// file through SendFile, anything else is closed without an answer, as the daemon does. While
// held, a connection is kept open without an answer until Release.
class FakeDaemon {
  public:
    explicit FakeDaemon(std::string file = {}, std::string seePassword = "see");
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    uint16_t port() const { return port_; }
    QString portText() const { return QString::number(port_); }
    void SetFile(std::string file);
    void Hold();
    void Release();
    // The command blocks received so far; those with the given command word.
    std::vector<CommandBlock> Blocks() const;
    int Count(const std::string& word) const;
    bool WaitForHeld(std::chrono::milliseconds timeout);

  private:
    void Serve();
    void Answer(int connection);

    int listener_ = -1;
    int stop_ = -1;
    uint16_t port_ = 0;
    std::string seePassword_;
    std::string filePath_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string file_;
    bool hold_ = false;
    bool holding_ = false;
    bool stopping_ = false;
    std::vector<CommandBlock> blocks_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort();

// Result files as the daemon writes them.
std::string ReportLine(const std::string& ip, const std::string& mac, const std::string& netbios,
                       const std::string& hostName);
inline constexpr char kSeparatorLine[] =
    "------------    ------------                    ------------\r\n";
inline constexpr char kColumnHeader[] =
    "IP address       MAC address   NetBIOS name     Host name\r\n";
std::string ResultFile(const std::string& networkLine, const std::string& rows);

// A manufacturer list with two real entries and one that is exactly a key.
inline constexpr char kTestMakers[] = "0000-0c Cisco Systems, Inc\n0003-93\n0050-56 VMware, Inc.\n";

// Processes events until `done` holds or `timeout` passes; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

}  // namespace nodulex::viewer::test
