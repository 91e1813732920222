/*
 * Stands in for the parts of the outside world a viewer test meets: the file system, the dialogs
 * and the daemon. The constructors of the folder and the recorders change process-wide state
 * (current directory, environment, hooks) and their destructors put it back or clear it, so their
 * lifetimes bound the effect. The fake daemon runs on a thread of its own and shares its file,
 * flags and received blocks with the test under one mutex. Waiting is done by polling while Qt
 * events are processed, so a window on the test's thread keeps working meanwhile.
 */
#include "viewer/viewer_fixtures.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace nodulex::viewer::test {

WorkFolder::WorkFolder() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/nodulex-viewer-XXXXXX";
    path_ = mkdtemp(pattern);
    oldCwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
    // An unset variable leaves oldConfig_ empty, which the destructor tells apart from one set to
    // an empty string. The value is copied before setenv replaces it.
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        oldConfig_ = config;
    }
    setenv("XDG_CONFIG_HOME", File("config").c_str(), 1);
}

WorkFolder::~WorkFolder() {
    // Leaves the folder before it is deleted, so the process is not left in a directory that no
    // longer exists.
    std::filesystem::current_path(oldCwd_);
    if (oldConfig_) {
        setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WorkFolder::Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
}

std::string WorkFolder::Read(const std::string& name) const {
    // A missing file reads as an empty string; use Exists to tell the two apart.
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WorkFolder::Exists(const std::string& name) const {
    return std::filesystem::exists(File(name));
}

BoxRecorder::BoxRecorder() {
    SetMessageBoxSink([this](const ShownMessageBox& box) { boxes.push_back(box); });
}

BoxRecorder::~BoxRecorder() {
    SetMessageBoxSink({});
}

PasswordAnswers::PasswordAnswers(std::optional<QString> fallback) : fallback_(std::move(fallback)) {
    SetPasswordHook([this](const PasswordDialogTemplate& dialogTemplate) {
        asked_.push_back(dialogTemplate.dialogId);
        auto& queue = queued_[dialogTemplate.dialogId];
        if (queue.empty()) {
            return fallback_;
        }
        // Copies the pair rather than binding a reference, because pop_front destroys the queued
        // element before the answer is built.
        const auto [given, text] = queue.front();
        queue.pop_front();
        return given ? std::optional<QString>(text) : std::nullopt;
    });
}

PasswordAnswers::~PasswordAnswers() {
    SetPasswordHook({});
}

SaveAnswers::SaveAnswers() {
    SetSaveFileNameHook([this](const QString& title, const QString& name) {
        asked.push_back({title, name});
        if (queued_.empty()) {
            // An empty queue answers as Cancel. The type is spelled out because both returns of
            // the lambda must deduce the same one.
            return std::optional<QString>();
        }
        const auto [given, text] = queued_.front();
        queued_.pop_front();
        return given ? std::optional<QString>(text) : std::nullopt;
    });
}

SaveAnswers::~SaveAnswers() {
    SetSaveFileNameHook({});
}

FakeDaemon::FakeDaemon(std::string file, std::string seePassword)
    : seePassword_(std::move(seePassword)), file_(std::move(file)) {
    char pattern[] = "/tmp/nodulex-fake-daemon-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) {
        close(fd);
    }
    filePath_ = pattern;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reports
    // which. If a step fails, port_ stays 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_, 16) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
    stop_ = eventfd(0, EFD_CLOEXEC);
    // Started last, since Serve uses both descriptors at once.
    thread_ = std::thread([this] { Serve(); });
}

FakeDaemon::~FakeDaemon() {
    {
        // Changing the flags under the mutex means a held Answer cannot miss the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        hold_ = false;
    }
    changed_.notify_all();
    // Wakes the poll in Serve; an eventfd takes exactly an 8-byte integer.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stop_, &one, sizeof one);
    // The thread may still be using the descriptors and the file, so they go only after it has
    // ended.
    thread_.join();
    close(listener_);
    close(stop_);
    std::remove(filePath_.c_str());
}

void FakeDaemon::SetFile(std::string file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
}

void FakeDaemon::Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
}

void FakeDaemon::Release() {
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
    }
    changed_.notify_all();
}

bool FakeDaemon::WaitForHeld(std::chrono::milliseconds timeout) {
    return WaitUntil(
        [this] {
            std::lock_guard lock(mutex_);
            return holding_;
        },
        timeout);
}

std::vector<CommandBlock> FakeDaemon::Blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

int FakeDaemon::Count(const std::string& word) const {
    int count = 0;
    // Blocks takes the lock and returns a copy, so this method must not hold the non-recursive
    // mutex itself.
    for (const CommandBlock& block : Blocks()) {
        count += std::string(block.begin(), block.begin() + 3) == word ? 1 : 0;
    }
    return count;
}

void FakeDaemon::Serve() {
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
        // The stop event is looked at before the listener, so a pending connection does not delay
        // shutdown.
        if (poll(waits, 2, -1) < 0 || waits[1].revents != 0) {
            return;
        }
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            // Connections are answered one at a time; while one is held, later ones wait in the
            // listen queue.
            Answer(connection);
        }
    }
}

void FakeDaemon::Answer(int connection) {
    const std::optional<CommandBlock> block = ReceiveCommandBlock(connection, 3000);
    std::unique_lock lock(mutex_);
    // Recorded before the hold, so once WaitForHeld succeeds a block received from the held
    // connection is already in Blocks.
    if (block) {
        blocks_.push_back(*block);
    }
    if (hold_) {
        holding_ = true;
        changed_.wait(lock, [this] { return !hold_ || stopping_; });
        holding_ = false;
    }
    if (block && AcceptCommandBlock(*block, kCommandSee, seePassword_) && !stopping_) {
        std::ofstream(filePath_, std::ios::binary | std::ios::trunc) << file_;
        // The file is written under the lock, but sent without it, so a slow reader does not block
        // SetFile or Blocks.
        lock.unlock();
        SendFile(connection, filePath_);  // closes the connection
        return;
    }
    close(connection);
}

uint16_t ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);  // bound but never listening, then released: connecting is refused
    return ntohs(address.sin_port);
}

std::string ReportLine(const std::string& ip, const std::string& mac, const std::string& netbios,
                       const std::string& hostName) {
    char line[256];
    // Short fields are padded, so an empty one keeps its column: counting from 0, the fields start
    // at 0, 16, 31 and 48.
    std::snprintf(line, sizeof line, "%-15s %-14s %-16s %s\r\n", ip.c_str(), mac.c_str(),
                  netbios.c_str(), hostName.c_str());
    return line;
}

std::string ResultFile(const std::string& networkLine, const std::string& rows) {
    // The network line comes without a line ending, while the rows must bring their own.
    return "Nodulex 2.8.0 21/12/2026 10:15:42\r\n" + networkLine + "\r\n" + kColumnHeader + rows;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout.count());
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

}  // namespace nodulex::viewer::test
