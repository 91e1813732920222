/*
 * Sets up and drives end-to-end tests of the daemon. TestLan has a shell script build network
 * namespaces and reads back the tables the script leaves. PrepareDaemonDir fills a WorkDir before
 * DaemonProcess starts the daemon inside it and in a chosen namespace. From then on reader threads
 * append what the daemon prints to buffers under one mutex, and the waiting methods watch those
 * buffers through a condition variable. Request and Put talk to the daemon over loopback from
 * within its namespace, and the remaining helpers bring settings, reports and console text into a
 * form that tests can compare.
 */
#include "lan/lan_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>

#include "common/limits.h"
#include "common/manufacturer_list.h"
#include "common/wire.h"

namespace nodulex::lan {

namespace {

std::string LanScript() {
    return std::string(NODULEX_SOURCE_DIR) + "/tests/lan/lan.sh";
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Must name the directory that lan.sh writes for the same prefix, since TestLan reads its tables
// from here.
std::string StateDir(const std::string& prefix) {
    return "/tmp/nodulex-lan-" + prefix;
}

std::vector<std::string> Split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, by)) {
        parts.push_back(part);
    }
    // getline yields no part after a final separator, so an empty last column would be lost and
    // its row would look too short: "a,b," split by commas gives three parts, the last one empty.
    // An empty line gives none.
    if (!line.empty() && line.back() == by) {
        parts.emplace_back();
    }
    return parts;
}

// Values of lan.env are single-quoted with '\'' for a quote.
std::string Unquote(std::string value) {
    // Each quote switches the quoted state and is dropped; a backslash outside quotes passes the
    // next character through as it is. So 'a'\''b' comes out as a'b.
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\'') {
            quoted = !quoted;
        } else if (value[i] == '\\' && !quoted && i + 1 < value.size()) {
            out += value[++i];
        } else {
            out += value[i];
        }
    }
    return out;
}

}  // namespace

// Success is judged by the script's exit status alone. After a failure the tables are not read, so
// a test must check ok() before it indexes hosts(). The destructor runs the script's "down" in
// either case, which also covers a LAN that came up only in part.
TestLan::TestLan(std::string prefix, int hosts, bool netbios, bool ipv6)
    : prefix_(std::move(prefix)) {
    ok_ = Shell("bash " + LanScript() + " up " + prefix_ + " --hosts " + std::to_string(hosts) +
                (netbios ? " --netbios" : "") + (ipv6 ? " --ipv6" : "")) == 0;
    if (!ok_) {
        return;
    }
    std::ifstream tsv(StateDir(prefix_) + "/hosts.tsv");
    for (std::string line; std::getline(tsv, line);) {
        const auto f = Split(line, '\t');
        // Columns are taken by position: shorter rows are skipped, further columns ignored.
        if (f.size() >= 5) {
            hosts_.push_back({f[0], f[1], f[2], f[3], f[4]});
        }
    }
    std::ifstream peers(StateDir(prefix_) + "/netbios.tsv");
    for (std::string line; std::getline(peers, line);) {
        const auto f = Split(line, '\t');
        if (f.size() >= 4) {
            peers_.push_back({f[0], f[1], f[2], f[3]});
        }
    }
    std::ifstream env(StateDir(prefix_) + "/lan.env");
    for (std::string line; std::getline(env, line);) {
        // Only the first equals sign separates, so a value may contain more of them.
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            env_[line.substr(0, equals)] = Unquote(line.substr(equals + 1));
        }
    }
}

TestLan::~TestLan() {
    Shell("bash " + LanScript() + " down " + prefix_);
}

// An unknown name and an empty value both come back as an empty string.
std::string TestLan::Env(const std::string& name) const {
    const auto found = env_.find(name);
    return found == env_.end() ? std::string() : found->second;
}

// Gives the command's exit status, or -1 when the shell could not be started or was ended by a
// signal.
int TestLan::Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Captures standard output only; a command whose errors matter has to redirect them itself, as
// with 2>&1. The status stays -1 when no pipe could be opened or the shell was ended by a signal.
std::string TestLan::ShellOutput(const std::string& command, int* exitStatus) {
    std::string out;
    int status = -1;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, got);
        }
        const int ended = pclose(pipe);
        status = WIFEXITED(ended) ? WEXITSTATUS(ended) : -1;
    }
    if (exitStatus != nullptr) {
        *exitStatus = status;
    }
    return out;
}

bool IsolateResolver() {
    char conf[] = "/tmp/nodulex-resolv-XXXXXX";
    const int fd = mkstemp(conf);
    const char text[] = "nameserver 127.0.0.1\n";
    // The order matters. The mount namespace must be new before anything is mounted, and its
    // mounts must be private before the bind, or the replaced resolv.conf could spread to the rest
    // of the machine. The chain stops at the first step that fails.
    const bool ready = fd >= 0 && write(fd, text, sizeof text - 1) > 0 &&
                       unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
                       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    if (fd >= 0) {
        close(fd);
    }
    // The bind mount keeps the file's contents alive, so its name can go at once.
    unlink(conf);
    return ready;
}

// setns moves only the calling thread, so a short-lived thread enters the namespace and the caller
// stays where it was. The join makes it fine for the work to capture the caller's locals by
// reference. The work must not throw, as an exception leaving a thread ends the process. When the
// namespace can't be entered, the work is not run and the result is false.
bool InNamespace(const std::string& ns, const std::function<void()>& work) {
    bool entered = false;
    std::thread worker([&] {
        const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (entered) {
            work();
        }
    });
    worker.join();
    return entered;
}

WorkDir::WorkDir() {
    char pattern[] = "/tmp/nodulex-e2e-XXXXXX";
    path_ = mkdtemp(pattern);
}

WorkDir::~WorkDir() {
    std::system(("rm -rf " + Quote(path_)).c_str());
}

void WorkDir::Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
}

std::string WorkDir::Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names come back sorted and with the directory in front; no match gives an empty list.
std::vector<std::string> WorkDir::Glob(const std::string& pattern) const {
    glob_t found{};
    std::vector<std::string> names;
    if (glob(File(pattern).c_str(), 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            names.emplace_back(found.gl_pathv[i]);
        }
    }
    globfree(&found);
    return names;
}

// Looks for names ending in a dot and six characters, the shape mkstemp gives. SQLite's side files
// fit it too, "db-wal" and "db-shm" being six characters long, so they are taken out.
std::vector<std::string> WorkDir::Temporaries() const {
    std::vector<std::string> names = Glob("*.??????");
    std::erase_if(names, [](const std::string& name) {
        return name.ends_with(".db-wal") || name.ends_with(".db-shm");
    });
    return names;
}

DaemonProcess::DaemonProcess(const std::string& ns, const std::string& workDir,
                             const std::vector<std::string>& launcher,
                             const std::vector<std::string>& arguments, ErrorOutput errors) {
    int out[2];
    int in[2];
    int err[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other programs the test starts. A second daemon
    // holding a copy of the first one's write end would keep the first one's reader from seeing
    // the end of its output. The dup2 copies in the child don't carry the flag and survive the
    // exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0 ||
        (errors == ErrorOutput::kApart && pipe2(err, O_CLOEXEC) != 0)) {
        return;
    }
    // Built before the fork: the child of a threaded process only execs.
    std::vector<std::string> command = launcher;
    for (const std::string& word : {std::string("ip"), std::string("netns"), std::string("exec"),
                                    ns, BinDir() + "/nodulexd"}) {
        command.push_back(word);
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of the command, which must not be changed or moved from
    // here to the exec.
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Taken before the fork so that the child can notice a parent that died before the death
    // signal was set, for which no signal would come. Linux ties that signal to the thread that
    // forked, so a DaemonProcess must be created on a thread that outlives it.
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test process that crashes runs no destructor: the daemon must not outlive it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test) {
            _exit(127);
        }
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Unless kept apart, errors share the output pipe and land in the same text, in the order
        // they were written.
        dup2(errors == ErrorOutput::kApart ? err[1] : out[1], STDERR_FILENO);
        if (chdir(workDir.c_str()) == 0) {
            execvp(argv[0], argv.data());
        }
        // Reached when the chdir or the exec fails. _exit skips the exit handlers and the stdio
        // buffers copied from the test process.
        _exit(127);
    }
    // While the parent held a write end itself, the reader would wait for an end of file that
    // can't come.
    close(out[1]);
    close(in[0]);
    output_ = out[0];
    input_ = in[1];  // kept open: the daemon's console waits on it
    // Set before the readers start, because each of them counts it down when its pipe ends.
    openOutputs_ = errors == ErrorOutput::kApart ? 2 : 1;
    reader_ = std::thread([this] { Collect(output_, text_); });
    if (errors == ErrorOutput::kApart) {
        close(err[1]);
        errors_ = err[0];
        errorReader_ = std::thread([this] { Collect(errors_, errorText_); });
    }
}

DaemonProcess::~DaemonProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) {
        close(input_);
    }
    // The readers return once the write ends are closed, which the kill above brings about. Their
    // descriptors are closed only after the join; otherwise a reader could be left using a number
    // that already belongs to another file.
    for (std::thread* reader : {&reader_, &errorReader_}) {
        if (reader->joinable()) {
            reader->join();
        }
    }
    for (const int fd : {output_, errors_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void DaemonProcess::Collect(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        // Reads without the lock, so a silent daemon doesn't block Output() or WaitFor().
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            std::lock_guard lock(mutex_);
            --openOutputs_;
            changed_.notify_all();
            return;
        }
        std::lock_guard lock(mutex_);
        text.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
}

// Counts matches in the whole output since the start, not since the last call: to wait for a
// second scan, pass 2. Matches may overlap. Errors that are kept apart are not searched.
bool DaemonProcess::WaitFor(const std::string& text, int count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (auto at = text_.find(text); at != std::string::npos; at = text_.find(text, at + 1)) {
            ++seen;
        }
        return seen >= count;
    });
}

// No value means a timeout or an end by a signal; WaitStatus tells the two apart. It has to be
// called instead, not afterwards, because the process is reaped by the first call that sees it
// end.
std::optional<int> DaemonProcess::WaitExit(std::chrono::seconds timeout) {
    const auto status = WaitStatus(timeout);
    return status && WIFEXITED(*status) ? std::optional(WEXITSTATUS(*status)) : std::nullopt;
}

std::optional<int> DaemonProcess::WaitStatus(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        // Asked before the deadline is checked, so even a zero timeout looks once.
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;  // reaped: the destructor has nothing left to end
            return status;
        }
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string DaemonProcess::Output() {
    std::lock_guard lock(mutex_);
    return text_;
}

std::string DaemonProcess::Errors() {
    std::lock_guard lock(mutex_);
    return errorText_;
}

// The end of the process doesn't mean that its last output has been collected. Once this returns
// true, the readers have taken in everything and the texts no longer change.
bool DaemonProcess::WaitForOutputsClosed(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return openOutputs_ == 0; });
}

std::string BinDir() {
    return NODULEX_BIN_DIR;
}

std::string SourceDir() {
    return NODULEX_SOURCE_DIR;
}

// The directory sits beside the program directory: /build/bin gives /build/artifacts. One that
// exists already is kept.
std::string ArtifactDir() {
    const std::string bin = BinDir();
    const std::string dir = bin.substr(0, bin.rfind('/')) + "/artifacts";
    mkdir(dir.c_str(), 0755);
    return dir;
}

ScanSettings ScannerSubnetSettings(const TestLan& lan, int first, int last) {
    ScanSettings s;
    s.NumIPaddr = 1;
    // inet_addr gives network byte order, whereas the interval bounds below are plain host
    // numbers.
    s.AddrInfoIP[0].address = inet_addr(lan.Env("SCAN_IP").c_str());
    s.NumIPinterval[0] = 1;
    s.HostInterval[0].start[0] = static_cast<uint32_t>(first);
    s.HostInterval[0].stop[0] = static_cast<uint32_t>(last);
    return s;
}

// A final line break adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
// three lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void PrepareDaemonDir(const WorkDir& dir, const ScanSettings& settings,
                      const std::string& passwords) {
    dir.Write("Nodulex.pwd", passwords);
    chmod(dir.File("Nodulex.pwd").c_str(), 0600);  // as an operator keeps it: no warning
    // Request and Put reach the daemon at these ports, so both sides take them from the same
    // constants.
    dir.Write("services", "NodulexC " + std::to_string(kTestConfigPort) + "/tcp\nNodulexV " +
                              std::to_string(kTestViewPort) + "/tcp\n");
    // A list that is absent from the program directory ends up as an empty file here.
    for (const char* list : {kManufacturerFile, kManufacturerBlockFile}) {
        std::ifstream oui(BinDir() + "/" + list, std::ios::binary);
        dir.Write(list, std::string(std::istreambuf_iterator<char>(oui), {}));
    }
    SaveSettings(dir.File("NODULEX.INI"), settings);
}

// A socket belongs to the namespace it was created in, so the descriptor goes on working after the
// thread of InNamespace has ended. The caller closes it; -1 means that the namespace, the socket
// or the connection failed.
int ConnectIn(const std::string& ns, uint16_t port) {
    int fd = -1;
    InNamespace(ns, [&] {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 &&
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    });
    return fd;
}

std::string ReceiveStream(int fd) {
    std::string file;
    SocketByteSource source(fd);
    const bool whole = ReceiveChunkStream(source,
                                          [&](std::span<const uint8_t> bytes) {
                                              file.append(bytes.begin(), bytes.end());
                                              return true;
                                          },
                                          {.pauseBeforeChunk = false});
    // A stream that breaks off gives an empty string rather than its first part, so callers can't
    // tell it from an empty file. The descriptor stays open.
    return whole ? file : std::string();
}

bool ClosedWithoutData(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    char byte = 0;
    // Data that is waiting gives 1 from recv, a reset connection gives -1 and a timeout ends at
    // poll; only an orderly close gives 0.
    return poll(&entry, 1, static_cast<int>(timeout.count())) == 1 && recv(fd, &byte, 1, 0) == 0;
}

std::string Request(const std::string& ns, uint16_t port, const CommandBlock& block) {
    const int fd = ConnectIn(ns, port);
    if (fd < 0) {
        return {};
    }
    SendCommandBlock(fd, block);
    const std::string file = ReceiveStream(fd);
    close(fd);
    return file;
}

std::string Request(const std::string& ns, uint16_t port, const std::string& word,
                    const std::string& password) {
    return Request(ns, port, BuildCommandBlock(word, password));
}

// True says that the command block went out, not that the file arrived or was accepted. SendFile
// runs even when the block failed, as it is what closes the descriptor.
bool Put(const std::string& ns, uint16_t port, const std::string& password,
         const std::string& fileName) {
    const int fd = ConnectIn(ns, port);
    if (fd < 0) {
        return false;
    }
    const bool sent = SendCommandBlock(fd, BuildCommandBlock(kCommandPut, password));
    SendFile(fd, fileName);  // closes
    return sent;
}

bool IsTimeAt(const std::string& text, std::size_t at) {
    constexpr std::string_view kShape = "00/00/0000 00:00:00";
    if (text.size() < at + kShape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const char c = text[at + i];
        // A zero in the shape stands for any digit and other characters must match exactly. Ranges
        // are not checked, so a month of 99 passes.
        if (kShape[i] == '0' ? c < '0' || c > '9' : c != kShape[i]) {
            return false;
        }
    }
    return true;
}

std::string WithoutTimes(const std::string& text) {
    constexpr std::size_t kTimeLength = 19;  // "dd/mm/yyyy hh:mm:ss"
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // A match skips all 19 characters, the length of the shape in IsTimeAt; the two must
        // change together. Everything else is copied one character at a time.
        if (IsTimeAt(text, at)) {
            out += kTimeStandIn;
            at += kTimeLength;
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::string ReadPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string UnexpectedConsoleLines(const std::string& output) {
    const std::string started = "Scan started - ";
    const std::set<std::string> fixed = {kProgramTitle, "Enter Ctrl-C for exit",
                                         "Successful bind to NodulexC port",
                                         "Successful bind to NodulexV port", "Scan ended"};
    std::string unexpected;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The exact length, 15 characters and 19 for the time, means that a start line with
        // anything after its time is reported too.
        const bool scanStart = line.size() == started.size() + 19 && line.starts_with(started) &&
                               IsTimeAt(line, started.size());
        if (fixed.count(line) == 0 && !scanStart) {
            unexpected += line + "\n";
        }
    }
    // getline hides a missing final line break: "Scan ended" without one passes the loop above and
    // shows up only through this note.
    if (!output.empty() && output.back() != '\n') {
        unexpected += "(no line end at the end)\n";
    }
    return unexpected;
}

std::string ReportLine(const std::string& ip, const std::string& mac, const std::string& netbios,
                       const std::string& hostName) {
    char line[256];
    // The widths are minimums, so short fields are padded and longer ones push the rest along; 14
    // is the length of MacText's result. Only the host name is cut, to 63 characters.
    std::snprintf(line, sizeof line, "%-15s %-14s %-16s %s\r\n", ip.c_str(), mac.c_str(),
                  netbios.c_str(), hostName.substr(0, 63).c_str());
    return line;
}

std::string WithoutNothingToScanLines(const std::string& errors) {
    std::string kept;
    for (const std::string& line : Lines(errors)) {
        if (!line.starts_with(kNothingToScanStart)) {
            kept += line + "\n";
        }
    }
    return kept;
}

// Regroups the digits in fours and keeps their case: aa:bb:cc:dd:ee:ff becomes aabb-ccdd-eeff.
// Text that doesn't leave twelve characters without its colons gives an empty string.
std::string MacText(const std::string& colonMac) {
    std::string hex;
    for (char c : colonMac) {
        if (c != ':') {
            hex += c;
        }
    }
    return hex.size() == 12 ? hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4)
                            : std::string();
}

}  // namespace nodulex::lan
