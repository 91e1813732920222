// The namespace test LAN and a daemon running in it, for end-to-end tests. Both are torn down
// by their destructors, also when a test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/scan_settings.h"
#include "common/wire.h"

namespace nodulex::lan {

struct LanHost {
    std::string ns, ip, mac, name, subnet;  // mac as "00:50:56:..", subnet "A" or "B"
};

// A Samba nmbd peer of a LAN built with NetBIOS peers.
struct NetbiosPeer {
    std::string ns, ip, name, workgroup;
};

class TestLan {
  public:
    // Builds the LAN with PREFIX (lan.sh up); ok() tells whether it came up. With `netbios`
    // the LAN has nmbd peers and the scanner an smb.conf (lan.sh up --netbios); with `ipv6`
    // subnet A has link-local and fd00::/64 addresses (lan.sh up --ipv6).
    explicit TestLan(std::string prefix, int hosts = 30, bool netbios = false, bool ipv6 = false);
    ~TestLan();
    TestLan(const TestLan&) = delete;
    TestLan& operator=(const TestLan&) = delete;

    bool ok() const { return ok_; }
    const std::vector<LanHost>& hosts() const { return hosts_; }
    const std::vector<NetbiosPeer>& netbiosPeers() const { return peers_; }
    // A variable of lan.env: SCAN_NS, SCAN_IP, SCAN_MAC, ROUTER_IP, ROUTER_MAC, ...
    std::string Env(const std::string& name) const;
    // Runs a shell command line in the default namespace (for `ip -n NS ...`); its exit status.
    static int Shell(const std::string& command);
    // The same, with what it writes to standard output; `exitStatus`, when given, gets its exit
    // status (-1 when it did not end by itself).
    static std::string ShellOutput(const std::string& command, int* exitStatus = nullptr);

  private:
    std::string prefix_;
    bool ok_ = false;
    std::vector<LanHost> hosts_;
    std::vector<NetbiosPeer> peers_;
    std::map<std::string, std::string> env_;
};

// Moves the calling thread (in practice a child process about to run one check) into a network
// namespace of its own (only a loopback that is down) and a mount namespace whose resolv.conf
// names 127.0.0.1, so that no name query can leave the machine. Needs root; false on failure.
bool IsolateResolver();

// Runs `work` on a thread that has entered the network namespace `ns`.
bool InNamespace(const std::string& ns, const std::function<void()>& work);

// A working directory of its own, removed at the end.
class WorkDir {
  public:
    WorkDir();
    ~WorkDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& text) const;
    std::string Read(const std::string& name) const;
    std::vector<std::string> Glob(const std::string& pattern) const;
    // The files named as temporaries are ("NAME.XXXXXX"), but for the inventory database's
    // write-ahead log and index, whose names have that shape too ("Nodulex.db-wal").
    std::vector<std::string> Temporaries() const;

  private:
    std::string path_;
};

// nodulexd started in a namespace with a working directory; its console output is collected.
// A `launcher` runs first with the daemon's command line appended, and ends by running it in
// its own process (exec), such as a shell that gives the daemon a mount namespace of its own.
// `arguments` follow the daemon's name. Its standard error goes with the console output, or,
// with kApart, is collected on its own.
class DaemonProcess {
  public:
    enum class ErrorOutput { kWithConsole, kApart };

    DaemonProcess(const std::string& ns, const std::string& workDir,
                  const std::vector<std::string>& launcher = {},
                  const std::vector<std::string>& arguments = {},
                  ErrorOutput errors = ErrorOutput::kWithConsole);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Waits until `text` has appeared `count` times in the console output.
    bool WaitFor(const std::string& text, int count, std::chrono::seconds timeout);
    std::string Output();
    // Standard error, when collected apart.
    std::string Errors();
    // Waits until every output collected has reached its end, as it does once the daemon has
    // ended; then Output() and Errors() are whole.
    bool WaitForOutputsClosed(std::chrono::seconds timeout);
    // Waits until the daemon has ended; its exit code, or std::nullopt when it is still running
    // (or was ended by a signal) after `timeout`.
    std::optional<int> WaitExit(std::chrono::seconds timeout);
    // The raw wait status once the daemon has ended, within `timeout`.
    std::optional<int> WaitStatus(std::chrono::seconds timeout);
    pid_t pid() const { return pid_; }

  private:
    void Collect(int fd, std::string& text);
    pid_t pid_ = -1;
    int output_ = -1;
    int errors_ = -1;
    int input_ = -1;
    std::thread reader_;
    std::thread errorReader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::string errorText_;
    int openOutputs_ = 0;
};

// Where the built programs and the generated oui.lst and oui-blocks.lst are.
std::string BinDir();
// The top of the source tree (scripts, data files).
std::string SourceDir();
// The build tree's artifacts/ (screenshots and such that a test run keeps); made if absent.
std::string ArtifactDir();

// Settings that sweep the scanner's subnet by ARP from host `first` to host `last` (the last
// byte of the address), with nothing else on; a test adds what it needs.
ScanSettings ScannerSubnetSettings(const TestLan& lan, int first, int last);

// A working directory ready for the daemon: password file (mode 0600), services with the two
// ports, oui.lst, oui-blocks.lst and NODULEX.INI holding `settings` (interface part as the
// requested interfaces).
void PrepareDaemonDir(const WorkDir& dir, const ScanSettings& settings,
                      const std::string& passwords = "put\nget\nrun\nsee\n");

// The port numbers PrepareDaemonDir writes into "services".
inline constexpr uint16_t kTestConfigPort = 17650;
inline constexpr uint16_t kTestViewPort = 17651;

// A TCP connection to 127.0.0.1:port made from inside `ns`, or -1. The caller closes it; it
// can be used from any thread.
int ConnectIn(const std::string& ns, uint16_t port);
// Receives a file stream from `fd` as the clients do (without their pause); empty when the
// daemon closed without one. Does not close `fd`.
std::string ReceiveStream(int fd);
// True when the peer closes `fd` within `timeout` without having sent anything.
bool ClosedWithoutData(int fd, std::chrono::milliseconds timeout);

// One request to the daemon from inside `ns`: sends the command block to 127.0.0.1:port and
// returns the file that came back (empty when the daemon closed without one).
std::string Request(const std::string& ns, uint16_t port, const std::string& word,
                    const std::string& password);
// The same with a block given byte for byte, such as one that no client would build.
std::string Request(const std::string& ns, uint16_t port, const CommandBlock& block);
// "Put": sends the command block and then the file `fileName` as a chunk stream.
bool Put(const std::string& ns, uint16_t port, const std::string& password,
         const std::string& fileName);

// Whether a time text as the daemon writes it, "dd/mm/yyyy hh:mm:ss", starts at `at`.
bool IsTimeAt(const std::string& text, std::size_t at);
// What WithoutTimes puts in place of each time text.
inline constexpr char kTimeStandIn[] = "<time>";
// `text` with every time text replaced, so that reports of two scans of the same hosts compare
// equal.
std::string WithoutTimes(const std::string& text);
// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);
// The whole file at `path`, byte for byte; empty when it cannot be read.
std::string ReadPath(const std::string& path);
// The lines of the daemon's console output that are none of those it may print (banner, port
// messages, "Scan started - TIME", "Scan ended"); empty when there are none.
std::string UnexpectedConsoleLines(const std::string& output);

// What the daemon writes on standard error when its settings name no interface and no ping
// range starts so; `errors` without such lines, for tests whose settings mean to scan nothing.
inline constexpr char kNothingToScanStart[] = "nodulexd: nothing to scan: ";
std::string WithoutNothingToScanLines(const std::string& errors);

// The line of a text report for one row.
std::string ReportLine(const std::string& ip, const std::string& mac, const std::string& netbios,
                       const std::string& hostName);
// "00:50:56:00:0a:0b" as the report shows it: "0050-5600-0a0b".
std::string MacText(const std::string& colonMac);

}  // namespace nodulex::lan
