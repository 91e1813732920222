// Fakes of the daemon's platform parts, for the scan logic's unit tests.
#pragma once

#include <arpa/inet.h>
#include <linux/neighbour.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/icmp_echo.h"
#include "daemon/packet/arp_frame.h"

namespace nodulex::fakes {

inline uint32_t Ip(const char* dotted) {
    return inet_addr(dotted);
}

inline InterfaceAddress Entry(const char* address, int16_t ifNumber, const char* netmask) {
    return {Ip(address), ifNumber, ntohl(Ip(netmask)), 0};
}

// Interface number n is kernel index 100 + n, named "eth<n>", up with carrier unless `links`
// says otherwise.
class FakeAddressTable : public AddressTable {
  public:
    static constexpr int kFirstKernelIndex = 100;
    std::vector<InterfaceAddress> entries;
    LocalMacs macs{};
    std::map<int, std::optional<LinkState>> links;  // by kernel index
    std::vector<InterfaceAddress> Read() override { return entries; }
    LocalMacs ReadLocalMacs() override { return macs; }
    std::optional<int> KernelIndex(int16_t ifNumber) override {
        return ifNumber + kFirstKernelIndex;
    }
    std::optional<LinkState> ReadLink(int kernelIndex) override {
        if (const auto set = links.find(kernelIndex); set != links.end()) {
            return set->second;
        }
        return LinkState{"eth" + std::to_string(kernelIndex - kFirstKernelIndex), true, true};
    }
};

// A clock that moves only when a fake waits, straight to the moment the wait ends.
class FakeClock : public Clock {
  public:
    TimePoint Now() override { return now; }
    void AdvanceTo(TimePoint when) { now = std::max(now, when); }
    TimePoint now = TimePoint{} + std::chrono::hours(1);
};

// Hosts that answer ARP, by address, each `answerDelay` after it was asked for (at once when
// not listed), and entries an administrator set (gone once forgotten); records every request
// in order. Waits move `clock`.
class FakeNeighbourCache : public NeighbourCache {
  public:
    explicit FakeNeighbourCache(FakeClock& clock) : clock_(clock) {}

    std::map<uint32_t, MacAddress> hosts;
    std::map<uint32_t, std::chrono::microseconds> answerDelay;
    std::map<uint32_t, NeighbourEntry> statics;
    std::map<uint32_t, int> refusals;  // addresses the kernel would not ask for: the error
    bool notices = true;               // the kernel's notifications can be had
    int listenError = EPERM;           // errno when they cannot
    std::vector<std::string> log;      // "forget a", "provoke a", "look a"
    std::vector<Clock::TimePoint> provokedAt;
    std::size_t mostUnresolved = 0;  // INCOMPLETE entries at once, at the most
    std::function<void()> onProvoke;
    std::function<void(uint32_t)> onAsked;  // the kernel sent a request for the address
    // The IPv6 table by kernel index; std::nullopt: it cannot be read (errno ipv6Error).
    std::map<int, std::optional<std::vector<Ipv6Neighbour>>> ipv6;
    int ipv6Error = EPERM;
    int ipv6Reads = 0;

    void Forget(int, uint32_t address) override {
        log.push_back("forget " + Text(address));
        statics.erase(address);
        table_.erase(address);
    }
    int Provoke(int, uint32_t address) override {
        log.push_back("provoke " + Text(address));
        provokedAt.push_back(clock_.Now());
        if (onProvoke) {
            onProvoke();
        }
        if (const auto refused = refusals.find(address); refused != refusals.end()) {
            return refused->second;
        }
        const bool host = hosts.contains(address);
        const auto delay = AnswerDelay(address);
        if (onAsked) {
            onAsked(address);
        }
        const auto readyAt = host ? clock_.Now() + delay : Clock::TimePoint::max();
        table_[address] = readyAt;
        if (host) {
            pending_.emplace(readyAt, address);
        }
        mostUnresolved = std::max(mostUnresolved, Unresolved().size());
        return 0;
    }
    std::optional<NeighbourEntry> Look(int, uint32_t address) override {
        log.push_back("look " + Text(address));
        if (const auto set = statics.find(address); set != statics.end()) {
            return set->second;
        }
        const auto entry = table_.find(address);
        if (entry == table_.end()) {
            return std::nullopt;
        }
        if (entry->second <= clock_.Now()) {
            return NeighbourEntry{NUD_REACHABLE, hosts.at(address)};
        }
        return NeighbourEntry{NUD_INCOMPLETE, std::nullopt};
    }
    bool Listen() override {
        listening_ = notices;
        if (!notices) {
            errno = listenError;
        }
        return notices;
    }
    // A closed socket loses what was queued on it.
    void StopListening() override {
        listening_ = false;
        pending_.clear();
    }
    void AwaitResolved(int, Clock::TimePoint until, std::vector<uint32_t>& addresses) override {
        if (listening_ && !pending_.empty() && pending_.begin()->first <= until) {
            clock_.AdvanceTo(pending_.begin()->first);
            while (!pending_.empty() && pending_.begin()->first <= clock_.Now()) {
                addresses.push_back(pending_.begin()->second);
                pending_.erase(pending_.begin());
            }
            return;
        }
        clock_.AdvanceTo(until);
    }
    std::optional<std::vector<Ipv6Neighbour>> ListIpv6(int kernelIndex) override {
        ++ipv6Reads;
        const auto table = ipv6.find(kernelIndex);
        if (table == ipv6.end()) {
            return std::vector<Ipv6Neighbour>{};
        }
        if (!table->second) {
            errno = ipv6Error;
        }
        return table->second;
    }

    std::chrono::microseconds AnswerDelay(uint32_t address) const {
        const auto delay = answerDelay.find(address);
        return delay != answerDelay.end() ? delay->second : std::chrono::microseconds(0);
    }
    // The entries still unresolved (asked for, no answer yet), by address.
    std::vector<std::string> Unresolved() const {
        std::vector<std::string> out;
        for (const auto& [address, readyAt] : table_) {
            if (readyAt > clock_.Now()) {
                out.push_back(Text(address));
            }
        }
        return out;
    }
    // The requests of one kind ("forget", "provoke", "look"), by address, in order.
    std::vector<std::string> Requests(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& line : log) {
            if (line.rfind(kind + " ", 0) == 0) {
                out.push_back(line.substr(kind.size() + 1));
            }
        }
        return out;
    }
    std::vector<std::string> Provoked() const { return Requests("provoke"); }
    static std::string Text(uint32_t address) {
        in_addr a{};
        a.s_addr = address;
        return inet_ntoa(a);
    }

  private:
    FakeClock& clock_;
    std::map<uint32_t, Clock::TimePoint> table_;         // cached entries: when each resolves
    std::multimap<Clock::TimePoint, uint32_t> pending_;  // notifications to come
    bool listening_ = false;
};

// A raw socket whose incoming datagrams are made up per probe by `answers`, each arriving
// `answerDelay` after the probe (at once when not listed). Waits move `clock`.
// A fake socket's wait: the test clock moves on to the first datagram due within `timeout`
// (1), or to the timeout's end (0).
inline int WaitForArrival(FakeClock& clock,
                          const std::multimap<Clock::TimePoint, std::vector<uint8_t>>& queue,
                          std::chrono::microseconds timeout) {
    const auto until = clock.Now() + std::max(timeout, std::chrono::microseconds(0));
    if (!queue.empty() && queue.begin()->first <= until) {
        clock.AdvanceTo(queue.begin()->first);
        return 1;
    }
    clock.AdvanceTo(until);
    return 0;
}

class FakeIcmpSocket : public IcmpSocket {
  public:
    explicit FakeIcmpSocket(FakeClock& clock) : clock_(clock) {}

    bool openable = true;
    int openError = EPERM;  // errno when not openable
    std::vector<uint32_t> sent;
    std::vector<Clock::TimePoint> sentAt;
    // Datagrams that arrive after a probe of `address`.
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> answers;
    std::map<uint32_t, std::chrono::microseconds> answerDelay;

    bool Open() override {
        if (!openable) {
            errno = openError;
        }
        return openable;
    }
    void Send(uint32_t address, std::span<const uint8_t>) override {
        sent.push_back(address);
        sentAt.push_back(clock_.Now());
        const auto delay =
            answerDelay.contains(address) ? answerDelay[address] : std::chrono::microseconds(0);
        for (auto& d : answers[address]) {
            queue_.emplace(clock_.Now() + delay, d);
        }
    }
    int WaitReadable(std::chrono::microseconds timeout) override {
        return WaitForArrival(clock_, queue_, timeout);
    }
    long Receive(std::span<uint8_t> buffer) override {
        if (queue_.empty() || queue_.begin()->first > clock_.Now()) {
            return -1;
        }
        const auto d = queue_.begin()->second;
        queue_.erase(queue_.begin());
        const std::size_t n = std::min(d.size(), buffer.size());
        std::copy_n(d.begin(), n, buffer.begin());
        return static_cast<long>(n);
    }
    void Close() override {}

  private:
    FakeClock& clock_;
    std::multimap<Clock::TimePoint, std::vector<uint8_t>> queue_;  // by arrival
};

// An IPv4 datagram carrying an ICMP message of `type` with our identifier and sequence.
inline std::vector<uint8_t> IcmpDatagram(uint32_t source, uint8_t type, bool ours = true) {
    std::vector<uint8_t> d(20 + 8, 0);
    d[0] = 0x45;
    d[9] = 1;  // ICMP
    std::memcpy(&d[12], &source, 4);
    d[20] = type;
    if (ours) {
        d[24] = 0x54;
        d[25] = 0x35;
        d[26] = 0x01;
        d[27] = 0x00;
    }
    return d;
}

// An ICMPv6 socket: interfaces with IPv6 addresses by kernel index (none by default); every
// echo sent makes `answers` arrive, each message at its delay after the send, with its origin.
// Waits move `clock`.
class FakeIcmp6Socket : public Icmp6Socket {
  public:
    explicit FakeIcmp6Socket(FakeClock& clock) : clock_(clock) {}

    struct Answer {
        std::chrono::microseconds after{0};
        std::vector<uint8_t> message;
        Icmp6Origin origin;
    };
    std::map<int, std::vector<Ipv6Address>> own;
    bool openable = true;
    int openError = EPERM;
    int sendError = 0;  // when set, every send fails with it
    std::vector<Answer> answers;
    std::vector<std::pair<int, Ipv6Address>> sent;  // kernel index and source of each echo
    std::vector<Clock::TimePoint> closedAt;

    std::vector<Ipv6Address> OwnAddresses(int kernelIndex) override { return own[kernelIndex]; }
    bool Open(int kernelIndex) override {
        if (!openable) {
            errno = openError;
            return false;
        }
        index_ = kernelIndex;
        return true;
    }
    int SendAllNodes(const Ipv6Address& source, std::span<const uint8_t>) override {
        if (sendError != 0) {
            return sendError;
        }
        sent.emplace_back(index_, source);
        for (const Answer& a : answers) {
            const auto at = clock_.Now() + a.after;
            queue_.emplace(at, std::vector<uint8_t>{});
            origins_.emplace(at, a);
        }
        return 0;
    }
    int WaitReadable(std::chrono::microseconds timeout) override {
        return WaitForArrival(clock_, queue_, timeout);
    }
    long Receive(std::span<uint8_t> buffer, Icmp6Origin& origin) override {
        if (origins_.empty() || origins_.begin()->first > clock_.Now()) {
            return -1;
        }
        const Answer a = origins_.begin()->second;
        origins_.erase(origins_.begin());
        queue_.erase(queue_.begin());
        origin = a.origin;
        const std::size_t n = std::min(a.message.size(), buffer.size());
        std::copy_n(a.message.begin(), n, buffer.begin());
        return static_cast<long>(n);
    }
    void Close() override {
        closedAt.push_back(clock_.Now());
        queue_.clear();
        origins_.clear();
    }

  private:
    FakeClock& clock_;
    int index_ = 0;
    std::multimap<Clock::TimePoint, std::vector<uint8_t>> queue_;  // arrival times, for the wait
    std::multimap<Clock::TimePoint, Answer> origins_;
};

// The ARP packets a capture socket receives: replies that tests make arrive, and, through
// FakePlatform, a reply from the cache's host for each request with the neighbour cache's
// delay, and one from each MAC of `answers` `answerDelay` after it. Packets wait only while the
// socket is open. Waits move `clock`.
class FakeArpSocket : public ArpSocket {
  public:
    explicit FakeArpSocket(FakeClock& clock) : clock_(clock) {}

    bool openable = true;
    int openError = EPERM;                                // errno when not openable
    int receiveError = 0;                                 // when set, Receive fails with it
    std::map<uint32_t, std::vector<MacAddress>> answers;  // further MACs answering, by address
    std::chrono::microseconds answerDelay{0};
    std::vector<int> openedOn;  // kernel indexes, one per Open

    // A reply from `mac` for `address`, `after` from now.
    void Reply(uint32_t address, const MacAddress& mac, std::chrono::microseconds after) {
        Arrive(after, BuildArpFrame({kArpReply, mac, address, {}, 0}));
    }
    void Arrive(std::chrono::microseconds after, std::vector<uint8_t> packet) {
        if (open_) {
            queue_.emplace(clock_.Now() + after, std::move(packet));
        }
    }

    bool Open(int kernelIndex) override {
        if (!openable) {
            errno = openError;
            return false;
        }
        openedOn.push_back(kernelIndex);
        open_ = true;
        return true;
    }
    int WaitReadable(std::chrono::microseconds timeout) override {
        return WaitForArrival(clock_, queue_, timeout);
    }
    long Receive(std::span<uint8_t> buffer) override {
        if (receiveError != 0) {
            errno = receiveError;
            return -1;
        }
        if (queue_.empty() || queue_.begin()->first > clock_.Now()) {
            return 0;
        }
        const auto packet = queue_.begin()->second;
        queue_.erase(queue_.begin());
        std::copy_n(packet.begin(), std::min(packet.size(), buffer.size()), buffer.begin());
        return static_cast<long>(packet.size());
    }
    // A closed socket loses what was queued on it.
    void Close() override {
        open_ = false;
        queue_.clear();
    }

  private:
    FakeClock& clock_;
    bool open_ = false;
    std::multimap<Clock::TimePoint, std::vector<uint8_t>> queue_;  // by arrival
};

// Names by address, given after `delay` (none by default); safe to ask from several threads at
// once, as the scan does. Counts the look-ups, and how many were in flight at most. `onLookUp`
// runs in the asking thread before the delay, for tests that watch or hold look-ups back.
class FakeResolver : public Resolver {
  public:
    std::map<uint32_t, std::string> names;  // set before the scan, read only while it runs
    std::function<std::chrono::milliseconds(uint32_t)> delay;
    std::function<void(uint32_t)> onLookUp;
    std::atomic<int> lookups{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};

    std::optional<std::string> ReverseLookup(uint32_t address) override {
        ++lookups;
        const int now = ++inFlight;
        for (int most = mostInFlight;
             now > most && !mostInFlight.compare_exchange_weak(most, now);) {
        }
        if (onLookUp) {
            onLookUp(address);
        }
        if (delay) {
            std::this_thread::sleep_for(delay(address));
        }
        const auto found = names.find(address);
        auto name = found == names.end() ? std::nullopt : std::optional(found->second);
        --inFlight;
        return name;
    }
};

class FakeScriptRunner : public ScriptRunner {
  public:
    std::vector<std::pair<std::string, std::string>> runs;
    std::vector<ScriptEnvironment> environments;  // of each run
    std::function<void()> onRun;
    using ScriptRunner::Run;
    void Run(const std::string& script, const std::string& argument,
             const ScriptEnvironment& environment) override {
        runs.emplace_back(script, argument);
        environments.push_back(environment);
        if (onRun) {
            onRun();
        }
    }
};

// A requester that answers with fixed names.
class FakeNetbios : public NetbiosPhase {
  public:
    bool present = false;
    std::vector<NetbiosEntry> answers;
    int udpAnswers = 0;
    bool ReadWorkstationInfo(const ScanSettings&) override { return present; }
    std::string LogonDomain() const override { return "SALES"; }
    std::string ComputerName() const override { return "SCANNER"; }
    int QueryNames(const ScanSettings&, ProbeAddresses&, NetbiosNameList& names,
                   int& udpCount) override {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            names.entries[i] = answers[i];
        }
        udpCount = udpAnswers;
        return static_cast<int>(answers.size());
    }
};

// A packet socket that sends ARP requests: records each one and when it went; `onSent` runs
// for each request taken (FakePlatform makes the cache's hosts answer it on the capture).
class FakeArpSender : public ArpSender {
  public:
    explicit FakeArpSender(FakeClock& clock) : clock_(clock) {}

    bool openable = true;
    int openError = EPERM;               // errno when not openable
    std::map<uint32_t, int> sendErrors;  // requests for these addresses fail: the errno
    HardwareAddress mac = {0x00, 0x1b, 0x21, 0x50, 0x00, 0x02};
    std::vector<ArpFrame> sent;            // every request taken, in order
    std::vector<Clock::TimePoint> sentAt;  // when each went
    std::function<void(uint32_t)> onSent;

    bool Open(int) override {
        if (!openable) {
            errno = openError;
            return false;
        }
        open_ = true;
        return true;
    }
    std::optional<HardwareAddress> OwnMac() const override {
        return open_ ? std::optional(mac) : std::nullopt;
    }
    int Send(std::span<const uint8_t> packet) override {
        const auto frame = ParseArpFrame(packet);
        if (!open_ || !frame) {
            return EBADF;
        }
        if (const auto error = sendErrors.find(frame->targetIp); error != sendErrors.end()) {
            return error->second;
        }
        sent.push_back(*frame);
        sentAt.push_back(clock_.Now());
        if (onSent) {
            onSent(frame->targetIp);
        }
        return 0;
    }
    void Close() override { open_ = false; }
    // The addresses asked for, in order.
    std::vector<std::string> Asked() const {
        std::vector<std::string> out;
        for (const ArpFrame& frame : sent) {
            out.push_back(FakeNeighbourCache::Text(frame.targetIp));
        }
        return out;
    }

  private:
    FakeClock& clock_;
    bool open_ = false;
};

struct FakePlatform {
    // Whether the kernel or the packet socket asks, the cache's hosts answer on the capture.
    FakePlatform() {
        const auto answer = [this](uint32_t address) {
            if (const auto host = neighbours.hosts.find(address); host != neighbours.hosts.end()) {
                arp.Reply(address, host->second, neighbours.AnswerDelay(address));
            }
            for (const MacAddress& mac : arp.answers[address]) {
                arp.Reply(address, mac, arp.answerDelay);
            }
        };
        neighbours.onAsked = answer;
        arpSender.onSent = answer;
    }
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakeClock clock;
    FakeAddressTable addresses;
    FakeNeighbourCache neighbours{clock};
    FakeIcmpSocket icmp{clock};
    FakeArpSocket arp{clock};
    FakeArpSender arpSender{clock};
    FakeIcmp6Socket icmp6{clock};
    FakeResolver resolver;
    FakeScriptRunner script;
    FakeNetbios netbios;
    Platform platform{addresses, neighbours, icmp,  resolver,  script,
                      netbios,   arp,        clock, arpSender, icmp6};
};

}  // namespace nodulex::fakes
